#!/usr/bin/env bash
# Builds the parts of FFmpeg that selvik uses as static libraries for 64-bit
# Windows (MinGW-w64), from Debian's own source package, and prints the
# folder they are installed in on its last line.
#   ffmpeg-win64.sh
#
# The source is fetched with `apt-get source`, which checks it against the
# signed index of the system's Debian archive.  The system's apt set-up is
# left alone: the deb-src entries are derived from its deb entries into a
# private sources list, with private index and cache folders.
#
# The result goes to a folder outside the clone, named after the source's
# version and a hash of the configure line:
#   ${XDG_CACHE_HOME:-~/.cache}/holmvik/ffmpeg-win64-VERSION-HASH/
# (lib/, include/, and the texts the Windows zip carries: configure-line.txt,
# version.txt, source.txt, COPYING.LGPLv2.1).  A folder that is complete is
# used as it is; nothing is fetched or built again.
#
# The version is the one of the system's FFmpeg (libavcodec-dev), so that
# both builds of selvik use the same FFmpeg; without it, the newest version
# the archive offers.
set -euo pipefail

cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/holmvik
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

say() { echo "ffmpeg-win64: $*" >&2; }

# What the build needs, from Debian.
packages=(nasm make gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev xz-utils)

# Only what selvik uses: reading the common containers and codecs from
# files, the MPEG-1 video and MPEG audio Layer II encoders, scaling and
# resampling, the audio filters that measure and set the loudness, and
# subtitles made of pictures (DVD, DVB, Blu-ray) laid over the video; no
# text subtitles: their renderer, libass, is not built here.  LGPL only:
# no --enable-gpl, no --enable-nonfree.  No AV1: FFmpeg 5.1's own AV1
# decoder only drives hardware decoders.
configure_options=(
  --target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32-
  --cc=x86_64-w64-mingw32-gcc-posix
  --enable-static --disable-shared --pkg-config=false
  --disable-autodetect --disable-everything --disable-programs --disable-doc
  --disable-network --disable-avdevice --disable-postproc
  --disable-debug
  --enable-w32threads --enable-zlib
  --enable-avformat --enable-avcodec --enable-swscale --enable-swresample
  --enable-protocol=file
  --enable-avfilter
  --enable-filter=abuffer,abuffersink,buffer,buffersink,aresample,aformat,anull,null,format,scale,ebur128,volume,alimiter,overlay
  --enable-demuxer=mov,matroska,avi,mpegps,mpegts,flv,ogg,wav,mp3,aac,asf,h264,hevc,mpegvideo,m4v,ac3,eac3,flac,image2,image_png_pipe,image_jpeg_pipe,image_bmp_pipe,image_ppm_pipe,image_pgm_pipe,image_gif_pipe,image_webp_pipe,gif,sup
  --enable-decoder=h264,hevc,mpeg1video,mpeg2video,mpeg4,h263,vp8,vp9,wmv1,wmv2,wmv3,wmv3image,vc1,vc1image,msmpeg4v1,msmpeg4v2,msmpeg4v3,mjpeg,png,bmp,ppm,pgm,gif,webp,theora
  --enable-decoder=aac,aac_latm,ac3,eac3,mp3,mp3float,mp2,mp2float,mp1,opus,vorbis,flac,alac,wmav1,wmav2,wmapro,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_f32le,pcm_f64le,pcm_u8,pcm_alaw,pcm_mulaw,pcm_dvd,pcm_bluray,adpcm_ima_wav,adpcm_ms
  --enable-decoder=dvdsub,dvbsub,pgssub
  --enable-encoder=mpeg1video,mp2
  --enable-parser=h264,hevc,mpegvideo,mpeg4video,h263,vp8,vp9,vc1,mjpeg,png,bmp,gif,webp,aac,aac_latm,ac3,mpegaudio,opus,vorbis,flac,dvdsub,dvbsub
)
config_hash=$(printf '%s\n' "${configure_options[@]}" | sha256sum | cut -c1-12)

# The complete folder for source version $1 (epoch dropped), if there is one.
complete_prefix() {
  local prefix=$cache_root/ffmpeg-win64-${1#*:}-$config_hash
  [ -f "$prefix/source.txt" ] && echo "$prefix"
}

# The newest complete folder of this configure line, whatever its version.
any_complete_prefix() {
  local found
  found=$(for f in "$cache_root"/ffmpeg-win64-*-"$config_hash"/source.txt; do
    [ -f "$f" ] && dirname "$f"; done | sort -V | tail -n 1)
  [ -n "$found" ] && echo "$found"
}

installed_version=$(dpkg-query -W -f='${source:Version}' libavcodec-dev 2>/dev/null || true)
if [ -n "$installed_version" ]; then
  prefix=$(complete_prefix "$installed_version") && { echo "$prefix"; exit 0; }
else
  prefix=$(any_complete_prefix) && { echo "$prefix"; exit 0; }
fi

# One build at a time: a second run waits, then finds the first one's.
mkdir -p "$cache_root"
exec 9>"$cache_root/ffmpeg-win64.lock"
flock 9
if [ -n "$installed_version" ]; then
  prefix=$(complete_prefix "$installed_version") && { echo "$prefix"; exit 0; }
fi
# What a run that was killed left behind.
rm -rf "$cache_root"/ffmpeg-win64-work.*

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  say "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# Apt's private state: a deb-src entry for each deb entry of this release.
apt_dir=$cache_root/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
rm -f "$apt_dir/sources.list.d"/*
if [ -f /etc/apt/sources.list ]; then
  grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | grep -F " $codename" |
    sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' > "$apt_dir/sources.list" || true
else
  : > "$apt_dir/sources.list"
fi
for file in /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  grep -E '^[[:space:]]*deb[[:space:]]' "$file" | grep -F " $codename" |
    sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >> "$apt_dir/sources.list" || true
done
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  # deb822 stanzas of this release that are not disabled, as deb-src.
  awk -v RS= -v ORS='\n\n' -v codename="$codename" '
    /(^|\n)Enabled:[[:space:]]*no/ { next }
    !/(^|\n)Types:[^\n]*(^|[[:space:]])deb([[:space:]]|$|\n)/ { next }
    {
      if (!match($0, /(^|\n)Suites:[^\n]*/)) next
      suites = substr($0, RSTART, RLENGTH)
      if (index(suites, " " codename) == 0) next
      sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src")
      sub(/^\n/, "")
      print
    }' "$file" > "$apt_dir/sources.list.d/$(basename "$file")"
done
apt_options=(-o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
  -o APT::Get::Only-Source=true)
# As root, apt would hand the downloads to its own user, who cannot reach a
# home folder's cache.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)
say "reading the archive's source index"
apt-get "${apt_options[@]}" update -qq >&2

# The system's version when the archive still has it, else the newest.
available=$(apt-cache "${apt_options[@]}" showsrc ffmpeg 2>/dev/null |
  sed -n 's/^Version: //p' | sort -V)
[ -n "$available" ] || { say "the archive offers no ffmpeg source package"; exit 1; }
if [ -n "$installed_version" ] && grep -qxF "$installed_version" <<<"$available"; then
  version=$installed_version
else
  version=$(tail -n 1 <<<"$available")
  [ -z "$installed_version" ] ||
    say "the archive no longer has ffmpeg $installed_version; building $version"
  prefix=$(complete_prefix "$version") && { echo "$prefix"; exit 0; }
fi

prefix=$cache_root/ffmpeg-win64-${version#*:}-$config_hash
work=$(mktemp -d "$cache_root/ffmpeg-win64-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
say "fetching ffmpeg $version (Debian source package)"
(cd "$work" && apt-get "${apt_options[@]}" source -qq ffmpeg="$version" >&2)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -n 1)
[ -n "$source_dir" ] || { say "apt-get source left no source folder"; exit 1; }

say "configuring and building (a few minutes); installing into $prefix"
rm -rf "$prefix"
mkdir -p "$work/build"
(cd "$work/build" &&
  "$source_dir/configure" --prefix="$prefix" "${configure_options[@]}" > configure.log 2>&1 ||
  { tail -n 20 configure.log >&2; exit 1; })
make -C "$work/build" -j"$(nproc)" > "$work/build/make.log" 2>&1 ||
  { tail -n 40 "$work/build/make.log" >&2; exit 1; }
make -C "$work/build" install > /dev/null

cp "$source_dir/COPYING.LGPLv2.1" "$prefix/"
printf '%s\n' "${configure_options[@]}" > "$prefix/configure-line.txt"
(cd "$work/build" && "$source_dir/ffbuild/version.sh" "$source_dir" "$work/version.h" > /dev/null &&
  sed -n 's/^#define FFMPEG_VERSION "\(.*\)"$/\1/p' "$work/version.h") > "$prefix/version.txt"
# Written last: its presence marks the folder complete.
echo "ffmpeg $version ($(. /etc/os-release && echo "$PRETTY_NAME"))" > "$prefix/source.txt"
say "done"
echo "$prefix"
