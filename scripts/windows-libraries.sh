#!/usr/bin/env bash
# Builds the libraries the Windows programs use (FFmpeg and what it draws on)
# as static libraries for 64-bit Windows (MinGW-w64), each from Debian's own
# source package, and prints on its last line the folder that lists them.
#   windows-libraries.sh
#
# Sources are fetched with `apt-get source`, which checks them against the
# signed index of the system's Debian archive.  The system's apt set-up is
# left alone: the deb-src entries are derived from its deb entries into a
# private sources list, with private index and cache folders
# (${XDG_CACHE_HOME:-~/.cache}/holmvik/apt).
#
# Each library goes to its own folder outside the clone, named after its
# source version and a hash of its build line and of the folders of the
# libraries it is built on:
#   ${XDG_CACHE_HOME:-~/.cache}/holmvik/win64-NAME-VERSION-HASH/
# (lib/, include/, lib/pkgconfig/, its licence, source.txt).  A folder that
# is complete is used as it is; nothing is fetched or built again.  A change
# to one library rebuilds the ones built on it and no other.
#
# The folder printed last, win64-libraries-HASH/, holds libraries.txt (one
# line a library: name, Debian source package, version, licence file, whether
# selvik.exe links it, what it is for, its folder), each library's licence
# text, and FFmpeg's texts (configure-line.txt, version.txt).  A library that
# cannot be fetched or built is left out, saying why; FFmpeg is built without
# what it brings.
#
# A library's version is the one of the system's -dev package when there is
# one, so that both builds of selvik use the same; else the newest the
# archive offers (an older one when the newest cannot be fetched).
set -euo pipefail

cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/holmvik
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
host=x86_64-w64-mingw32
jobs=$(nproc)

say() { echo "windows-libraries: $*" >&2; }

# What the builds need, from Debian.
packages=(make gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  dpkg-dev xz-utils bzip2 nasm pkg-config meson ninja-build)

# The table: name, Debian source package, its -dev package, build system,
# the libraries it is built on, its licence file, whether selvik.exe links
# it, what it is for; then its build line.
names=()
declare -A package dev_package build_system needs licence linked purpose build_line
library() {
  local name=$1
  names+=("$name")
  package[$name]=$2 dev_package[$name]=$3 build_system[$name]=$4 needs[$name]=${5//-/}
  licence[$name]=$6 linked[$name]=$7 purpose[$name]=$8
  shift 8
  build_line[$name]="$*"
}
# name      package    -dev package     build      built on            licence      linked  for
# freetype's own copy of zlib would clash with FFmpeg's: MinGW's zlib.
library freetype   freetype   libfreetype-dev  autotools -                   docs/FTL.TXT yes "fonts of text subtitles" \
  --with-zlib=yes --without-bzip2 --without-png --without-harfbuzz --without-brotli
library fribidi    fribidi    libfribidi-dev   meson     -                   COPYING      yes "right-to-left text in subtitles" \
  -Ddocs=false
library harfbuzz   harfbuzz   libharfbuzz-dev  meson     freetype            COPYING      yes "text shaping of subtitles" \
  -Dfreetype=enabled -Dglib=disabled -Dgobject=disabled -Dcairo=disabled -Dchafa=disabled \
  -Dicu=disabled -Dintrospection=disabled -Dtests=disabled -Ddocs=disabled -Dbenchmark=disabled
library libass     libass     libass-dev       autotools freetype,fribidi,harfbuzz COPYING yes "drawing text subtitles" \
  --enable-directwrite --disable-fontconfig --disable-libunibreak --enable-asm
library dav1d      dav1d      libdav1d-dev     meson     -                   COPYING      yes "AV1 video" \
  -Denable_tools=false -Denable_tests=false -Denable_examples=false -Denable_docs=false \
  -Dbitdepths=8,16
library libogg     libogg     libogg-dev       autotools -                   COPYING      yes "Ogg files"
library libvorbis  libvorbis  libvorbis-dev    autotools libogg              COPYING      yes "Vorbis sound" \
  --disable-docs --disable-examples --disable-oggtest
library libgsm     libgsm     libgsm1-dev      make      -                   COPYRIGHT    yes "GSM sound" \
  lib/libgsm.a
library libdvdread libdvdread libdvdread-dev   autotools -                   COPYING      no  "reading DVDs" \
  --without-libdvdcss --disable-apidoc
library libdvdnav  libdvdnav  libdvdnav-dev    autotools libdvdread          COPYING      no  "DVD menus" \
  --disable-apidoc

# FFmpeg, built last on the ones above that could be made.  Only what selvik
# uses: reading the common containers and codecs from files, the MPEG-1
# video and MPEG audio Layer II encoders, scaling and resampling, the audio
# filters that measure and set the loudness, and subtitles made of pictures
# (DVD, DVB, Blu-ray) laid over the video.  LGPL only: no --enable-gpl, no
# --enable-nonfree.  No character set conversion (iconv): MinGW has none.
ffmpeg_options=(
  --target-os=mingw32 --arch=x86_64 --cross-prefix=$host-
  --cc=$host-gcc-posix
  --enable-static --disable-shared --pkg-config=pkg-config --pkg-config-flags=--static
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
  --enable-muxer=ogg,wav
)
# What each library adds to FFmpeg when it is there.
declare -A ffmpeg_adds=(
  [libass]="--enable-libass --enable-filter=subtitles,ass
    --enable-demuxer=ass,srt,webvtt --enable-decoder=ass,ssa,srt,subrip,webvtt,movtext,text"
  [dav1d]="--enable-libdav1d --enable-decoder=libdav1d"
  [libvorbis]="--enable-libvorbis --enable-encoder=libvorbis"
  [libgsm]="--enable-libgsm --enable-encoder=libgsm,libgsm_ms"
)
ffmpeg_libraries=(libass dav1d libvorbis libgsm)

# --- Apt's private state and the versions --------------------------------

apt_dir=$cache_root/apt
apt_options=(-o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
  -o APT::Get::Only-Source=true)
# As root, apt would hand the downloads to its own user, who cannot reach a
# home folder's cache.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)

install_missing_packages() {
  local missing=() package sudo=""
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  say "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# A deb-src entry for each deb entry of this release.
write_source_list() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  rm -f "$apt_dir/sources.list.d"/*
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | grep -F " $codename" |
      sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' > "$apt_dir/sources.list" || true
  else
    : > "$apt_dir/sources.list"
  fi
  local file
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
}

update_source_index() {
  write_source_list
  say "reading the archive's source index"
  apt-get "${apt_options[@]}" update -qq >&2
}

# The versions of source package $1 to try, best first: the system's -dev
# package's ($2) when the archive has it, else the archive's, newest first.
candidate_versions() {
  local available installed
  available=$(apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -uVr)
  installed=$(dpkg-query -W -f='${source:Version}' "$2" 2>/dev/null || true)
  if [ -n "$installed" ] && grep -qxF "$installed" <<<"$available"; then
    echo "$installed"
  else
    [ -z "$installed" ] || say "the archive no longer has $1 $installed"
    [ -z "$available" ] || echo "$available"
  fi
}

# --- One library -----------------------------------------------------------

# The folder of library $1 at version $2 with hash $3.
library_folder() { echo "$cache_root/win64-$1-${2#*:}-$3"; }
is_complete() { [ -f "$1/source.txt" ]; }

# The hash of a build: its build system and line, and the folders of the
# libraries it is built on.
build_hash() { printf '%s\n' "$@" | sha256sum | cut -c1-12; }

# The pkg-config search path of the folders given: theirs only, never the
# system's.
pkg_config_path() {
  local folder path=$work/no-pkg-config
  for folder in "$@"; do path+=":$folder/lib/pkgconfig"; done
  echo "$path"
}

write_meson_cross_file() {
  local libdir=$1 file=$2 folder quoted=""
  local IFS=:
  for folder in $libdir; do quoted+="${quoted:+, }'$folder'"; done
  cat > "$file" <<EOF
[binaries]
c = '$host-gcc-posix'
cpp = '$host-g++-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
nasm = 'nasm'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = [$quoted]

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
}

# Builds name $1 from $source_dir into $prefix, its build in $work/build.
run_build() {
  local name=$1 libdir
  shift
  libdir=$(pkg_config_path "$@")
  mkdir -p "$work/build" "$work/no-pkg-config"
  local -a line
  read -r -a line <<<"${build_line[$name]}"
  case ${build_system[$name]} in
    meson)
      write_meson_cross_file "$libdir" "$work/cross.ini"
      PKG_CONFIG_LIBDIR=$libdir meson setup "$work/build" "$source_dir" --cross-file "$work/cross.ini" \
        --prefix "$prefix" --libdir lib --buildtype release --default-library static \
        "${line[@]}" &&
        ninja -C "$work/build" -j "$jobs" &&
        meson install -C "$work/build" --no-rebuild
      ;;
    autotools)
      (cd "$work/build" && PKG_CONFIG_LIBDIR=$libdir PKG_CONFIG_PATH= \
        "$source_dir/configure" --host=$host --prefix="$prefix" --enable-static --disable-shared \
        CC=$host-gcc-posix CXX=$host-g++-posix "${line[@]}") &&
        make -C "$work/build" -j "$jobs" &&
        make -C "$work/build" install
      ;;
    make)
      build_with_make "$name" "${line[@]}"
      ;;
  esac
}

# libgsm's Makefile makes a program and a shared library too: only its
# static library, with the cross compiler, and a pkg-config file for it.
build_with_make() {
  local name=$1
  shift
  make -C "$source_dir" -j "$jobs" CC="$host-gcc-posix -ansi -pedantic" AR=$host-ar RANLIB=$host-ranlib "$@" &&
    mkdir -p "$prefix/lib/pkgconfig" "$prefix/include/gsm" &&
    cp "$source_dir/lib/libgsm.a" "$prefix/lib/" &&
    cp "$source_dir/inc/gsm.h" "$prefix/include/gsm/" &&
    cat > "$prefix/lib/pkgconfig/gsm.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: gsm
Description: GSM 06.10 lossy speech compression
Version: ${version#*:}
Libs: -L\${libdir} -lgsm
Cflags: -I\${includedir} -I\${includedir}/gsm
EOF
}

# Fetches version $3 of source package $2 into $work for library $1, or
# says why it can't be had.
fetch_source() {
  (cd "$work" && apt-get "${apt_options[@]}" source -qq "$2=$3" > "$work/fetch.log" 2>&1) && return 0
  say "$1: $2 $3 cannot be fetched: $(grep -m1 '^E:' "$work/fetch.log" || tail -n 1 "$work/fetch.log")"
  return 1
}

# Keeps library $1's failed build log $3 in the cache and shows its last $4
# lines; $2 names what failed ("ffmpeg 7:5.1.6-0+deb12u1").
report_failed_build() {
  cp "$3" "$cache_root/win64-$1-failed.log"
  say "$1: $2 does not build; the end of its log ($cache_root/win64-$1-failed.log):"
  tail -n "$4" "$3" | sed 's/^/    /' >&2
}

# Fetches and builds library $1 on the folders given after it, trying its
# versions best first; prints its folder.  One build of a library at a time.
build_library() {
  local name=$1
  shift
  local hash versions
  hash=$(build_hash "${build_system[$name]}" "${build_line[$name]}" "$@")
  versions=$(candidate_versions "${package[$name]}" "${dev_package[$name]}")
  [ -n "$versions" ] || { say "$name: the archive offers no ${package[$name]} source package"; return 1; }
  exec {lock}>"$cache_root/win64-$name.lock"
  flock "$lock"
  # What a run that was killed left behind.
  rm -rf "$cache_root/win64-$name-work."*
  for version in $versions; do
    prefix=$(library_folder "$name" "$version" "$hash")
    is_complete "$prefix" && { echo "$prefix"; return 0; }
  done
  for version in $versions; do
    prefix=$(library_folder "$name" "$version" "$hash")
    work=$(mktemp -d "$cache_root/win64-$name-work.XXXXXX")
    say "$name: fetching ${package[$name]} $version"
    if ! fetch_source "$name" "${package[$name]}" "$version"; then
      rm -rf "$work"
      continue
    fi
    source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | grep -v '/build$' | head -n 1)
    say "$name: building ${package[$name]} $version"
    rm -rf "$prefix"
    local started=$SECONDS
    if ! run_build "$name" "$@" > "$work/build.log" 2>&1; then
      report_failed_build "$name" "${package[$name]} $version" "$work/build.log" 15
      rm -rf "$work" "$prefix"
      return 1
    fi
    cp "$source_dir/${licence[$name]}" "$prefix/LICENSE-$name.txt"
    # Written last: its presence marks the folder complete.
    echo "${package[$name]} $version ($(. /etc/os-release && echo "$PRETTY_NAME"))" > "$prefix/source.txt"
    rm -rf "$work"
    say "$name: built in $((SECONDS - started)) s"
    echo "$prefix"
    return 0
  done
  say "$name: no version of ${package[$name]} could be fetched"
  return 1
}

# The folders of the libraries $name is built on, from $results; fails
# naming the first one missing.
dependency_folders() {
  local dependency
  for dependency in ${needs[$1]//,/ }; do
    [ -f "$results/$dependency" ] || { echo "$dependency"; return 1; }
    cat "$results/$dependency"
  done
}

# Builds library $1 once the ones it is built on are there (or failed),
# leaving its folder in $results/$1.
library_job() {
  local name=$1 folders=()
  local dependency
  trap 'rm -rf ${work:+"$work"}' EXIT
  for dependency in ${needs[$name]//,/ }; do
    while [ ! -f "$results/$dependency" ] && [ ! -f "$results/$dependency.failed" ]; do sleep 1; done
    if [ -f "$results/$dependency.failed" ]; then
      say "$name: not built, since $dependency is not there"
      touch "$results/$name.failed"
      return 1
    fi
    folders+=("$(cat "$results/$dependency")")
  done
  local folder
  if folder=$(build_library "$name" "${folders[@]}"); then
    echo "$folder" > "$results/$name.tmp" && mv "$results/$name.tmp" "$results/$name"
  else
    touch "$results/$name.failed"
    return 1
  fi
}

# FFmpeg's configure line with the libraries present (their names given),
# one option a line.
ffmpeg_configure_line() {
  printf '%s\n' "${ffmpeg_options[@]}"
  local name
  for name in "$@"; do printf '%s\n' ${ffmpeg_adds[$name]}; done
}

build_ffmpeg() {
  local present=() folders=() name
  for name in "${ffmpeg_libraries[@]}"; do
    [ -f "$results/$name" ] || continue
    present+=("$name")
  done
  # FFmpeg's pkg-config search takes the libraries its own are built on too.
  for name in "${names[@]}"; do
    [ -f "$results/$name" ] && [ "${linked[$name]}" = yes ] && folders+=("$(cat "$results/$name")")
  done
  local configure_line hash versions
  configure_line=$(ffmpeg_configure_line "${present[@]}")
  hash=$(build_hash configure "$configure_line" "${folders[@]}")
  versions=$(candidate_versions ffmpeg libavcodec-dev)
  [ -n "$versions" ] || { say "ffmpeg: the archive offers no ffmpeg source package"; return 1; }
  exec {lock}>"$cache_root/win64-ffmpeg.lock"
  flock "$lock"
  rm -rf "$cache_root/win64-ffmpeg-work."*
  for version in $versions; do
    prefix=$(library_folder ffmpeg "$version" "$hash")
    is_complete "$prefix" && { echo "$prefix"; return 0; }
  done
  for version in $versions; do
    prefix=$(library_folder ffmpeg "$version" "$hash")
    work=$(mktemp -d "$cache_root/win64-ffmpeg-work.XXXXXX")
    say "ffmpeg: fetching ffmpeg $version"
    if ! fetch_source ffmpeg ffmpeg "$version"; then
      rm -rf "$work"
      continue
    fi
    source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -n 1)
    say "ffmpeg: building ffmpeg $version with ${present[*]:-none of the libraries}"
    rm -rf "$prefix"
    local started=$SECONDS libdir
    mkdir -p "$work/build" "$work/no-pkg-config"
    libdir=$(pkg_config_path "${folders[@]}")
    local -a line extra=()
    mapfile -t line <<<"$configure_line"
    # libgsm has no pkg-config check in FFmpeg's configure.
    [ ! -f "$results/libgsm" ] ||
      extra=(--extra-cflags="-I$(cat "$results/libgsm")/include"
             --extra-ldflags="-L$(cat "$results/libgsm")/lib")
    if ! (cd "$work/build" && PKG_CONFIG_LIBDIR=$libdir PKG_CONFIG_PATH= \
          "$source_dir/configure" --prefix="$prefix" "${line[@]}" "${extra[@]}" > build.log 2>&1 &&
          make -j "$jobs" >> build.log 2>&1 && make install >> build.log 2>&1); then
      [ ! -f "$work/build/ffbuild/config.log" ] ||
        cp "$work/build/ffbuild/config.log" "$cache_root/win64-ffmpeg-failed-config.log"
      report_failed_build ffmpeg "ffmpeg $version" "$work/build/build.log" 20
      rm -rf "$work" "$prefix"
      return 1
    fi
    cp "$source_dir/COPYING.LGPLv2.1" "$prefix/LICENSE-ffmpeg.txt"
    printf '%s\n' "${line[@]}" > "$prefix/configure-line.txt"
    (cd "$work/build" && "$source_dir/ffbuild/version.sh" "$source_dir" "$work/version.h" > /dev/null &&
      sed -n 's/^#define FFMPEG_VERSION "\(.*\)"$/\1/p' "$work/version.h") > "$prefix/version.txt"
    echo "ffmpeg $version ($(. /etc/os-release && echo "$PRETTY_NAME"))" > "$prefix/source.txt"
    rm -rf "$work"
    say "ffmpeg: built in $((SECONDS - started)) s"
    echo "$prefix"
    return 0
  done
  say "ffmpeg: no version of ffmpeg could be fetched"
  return 1
}

# --- The list ----------------------------------------------------------------

# The folder naming the libraries made: libraries.txt, their licences, and
# FFmpeg's texts.  Cheap to make, so it is made anew when missing.
write_list() {
  local ffmpeg_folder=$1 line="" name folder
  for name in "${names[@]}"; do
    [ -f "$results/$name" ] && line+="$(cat "$results/$name")"$'\n'
  done
  line+=$ffmpeg_folder
  local list
  list=$cache_root/win64-libraries-$(build_hash "$line" "${purpose[@]}" "${linked[@]}")
  is_complete "$list" && { echo "$list"; return 0; }
  rm -rf "$list" && mkdir -p "$list"
  {
    printf '# name\tpackage\tversion\tlicence\tlinked\tfor\tfolder\n'
    for name in "${names[@]}" ffmpeg; do
      if [ "$name" = ffmpeg ]; then folder=$ffmpeg_folder; else
        [ -f "$results/$name" ] || continue
        folder=$(cat "$results/$name")
      fi
      local source_package version
      read -r source_package version _ < "$folder/source.txt"
      cp "$folder/LICENSE-$name.txt" "$list/"
      if [ "$name" = ffmpeg ]; then
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' ffmpeg ffmpeg "$version" LICENSE-ffmpeg.txt yes \
          "reading and encoding video and sound" "$folder"
      else
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$source_package" "$version" "LICENSE-$name.txt" \
          "${linked[$name]}" "${purpose[$name]}" "$folder"
      fi
    done
  } > "$list/libraries.txt"
  cp "$ffmpeg_folder/configure-line.txt" "$ffmpeg_folder/version.txt" "$list/"
  echo "complete" > "$list/source.txt"
  echo "$list"
}

# --- The run -------------------------------------------------------------------

mkdir -p "$cache_root"
results=$(mktemp -d)
work=""
trap 'rm -rf "$results" ${work:+"$work"}' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A complete set needs neither the network nor a lock: each folder is
# looked up as the build would name it.
all_complete() {
  local name folders version hash folder
  for name in "${names[@]}"; do
    folders=$(dependency_folders "$name") || return 1
    hash=$(build_hash "${build_system[$name]}" "${build_line[$name]}" $folders)
    folder=""
    for version in $(candidate_versions "${package[$name]}" "${dev_package[$name]}"); do
      is_complete "$(library_folder "$name" "$version" "$hash")" &&
        { folder=$(library_folder "$name" "$version" "$hash"); break; }
    done
    [ -n "$folder" ] || return 1
    echo "$folder" > "$results/$name"
  done
  local line=() linked_folders=()
  for name in "${names[@]}"; do
    [ "${linked[$name]}" = yes ] && linked_folders+=("$(cat "$results/$name")")
  done
  hash=$(build_hash configure "$(ffmpeg_configure_line "${ffmpeg_libraries[@]}")" "${linked_folders[@]}")
  for version in $(candidate_versions ffmpeg libavcodec-dev); do
    folder=$(library_folder ffmpeg "$version" "$hash")
    is_complete "$folder" && { write_list "$folder"; return 0; }
  done
  return 1
}

if [ -d "$apt_dir/lists" ] && list=$(all_complete); then
  echo "$list"
  exit 0
fi
rm -f "$results"/*

install_missing_packages
exec 8>"$cache_root/apt.lock"
flock 8
update_source_index
flock -u 8

say "building (${#names[@]} libraries side by side, then FFmpeg); logs go to $cache_root/win64-NAME-failed.log on failure"
pids=()
for name in "${names[@]}"; do
  library_job "$name" &
  pids+=($!)
done
failed=()
for i in "${!names[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
((${#failed[@]} == 0)) || say "left out: ${failed[*]}"

ffmpeg_folder=$(build_ffmpeg) || exit 1
list=$(write_list "$ffmpeg_folder")
say "done"
echo "$list"
