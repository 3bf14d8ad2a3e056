/*
 * Decodes subtitles made of pictures into timed ARGB images and lays them over video frames with
 * libavfilter. Take turns a packet into an event in events_, sorted by start, and ReadFrom
 * supplies it with packets from a demuxer. ShownAt gives the id of the event to show at a time,
 * and Overlay draws that event over a frame. The painted canvas and the filter graph are kept
 * between frames and remade only when the subtitle, a size or the pixel format changes.
 */
#include "bitmap_subtitles.h"

#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "errors.h"
#include "paths.h"
#include "text.h"

namespace dpg::encoder {
namespace {

struct TSubtitleFreer { void operator()(AVSubtitle* p) const { avsubtitle_free(p); } };

// The file opened with its streams found; null when it is no regular file
// (a FIFO's open would wait for a writer) or FFmpeg can't read it.
TFormatPtr OpenIfReadable(const std::string& file) {
  AVFormatContext* context = nullptr;
  if (!FileExists(file) || OpenLocalInput(&context, file) < 0) return nullptr;
  // The context has an owner from here on, so the failure below closes it too.
  TFormatPtr format(context);
  if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
  return format;
}

}  // namespace

AVStream* BitmapSubtitleStream(const TSubtitleSource& source, const AVFormatContext& format) {
  int seen = 0;
  for (unsigned k = 0; k < format.nb_streams; ++k) {
    AVStream* stream = format.streams[k];
    // seen rises only for subtitle streams, since the type test comes first. With streams video,
    // audio, subtitle, subtitle, track 1 is stream 3; without a track number the first subtitle
    // stream is taken.
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE || seen++ != source.track.value_or(0)) continue;
    const AVCodecDescriptor* codec = avcodec_descriptor_get(stream->codecpar->codec_id);
    // When the chosen track holds text the answer is null; no later track is tried in its place.
    return codec != nullptr && (codec->props & AV_CODEC_PROP_BITMAP_SUB) ? stream : nullptr;
  }
  return nullptr;
}

bool CanOverlayBitmapSubtitles() { return avfilter_get_by_name("overlay") != nullptr; }

bool CanOverlaySubtitleTrack(const std::string& file, int track) {
  if (!CanOverlayBitmapSubtitles()) return false;
  const TFormatPtr format = OpenIfReadable(file);
  if (!format) return false;
  TSubtitleSource source;
  source.track = track;
  const AVStream* stream = BitmapSubtitleStream(source, *format);
  // The constructor of TBitmapSubtitles throws without a decoder, so its absence has to show here.
  return stream != nullptr && avcodec_find_decoder(stream->codecpar->codec_id) != nullptr;
}

std::unique_ptr<TBitmapSubtitles> OpenBitmapSubtitles(const TSubtitleSource& source, const std::string& input,
                                                      AVFormatContext& format) {
  if (source.file == input) {
    AVStream* stream = BitmapSubtitleStream(source, format);
    if (stream == nullptr) return nullptr;
    // Makes the demuxer hand out this track's packets even if the stream was set to be discarded.
    // None are read here, unlike those of a separate file below.
    stream->discard = AVDISCARD_DEFAULT;
    return std::make_unique<TBitmapSubtitles>(*stream, input, TSourceClock::Of(format), true);
  }
  // A file of its own: a text file, unless its demuxer finds a track of
  // pictures.  Its times count from 0, as the video's players count.
  const TFormatPtr own = OpenIfReadable(source.file);
  if (!own) return nullptr;
  const AVStream* stream = BitmapSubtitleStream(source, *own);
  if (stream == nullptr) return nullptr;
  auto subtitles = std::make_unique<TBitmapSubtitles>(*stream, input, TSourceClock::FromZero(), false);
  // own closes on return, so its events are gathered now. The object can outlive it, as the
  // constructor copies the stream's index, time base and codec parameters and keeps no pointer to
  // the stream.
  subtitles->ReadFrom(*own);
  return subtitles;
}

TBitmapSubtitles::TBitmapSubtitles(const AVStream& stream, std::string input, const TSourceClock& clock,
                                   bool embedded)
    : input_(std::move(input)),
      clock_(clock),
      stream_index_(stream.index),
      embedded_(embedded),
      time_base_(stream.time_base),
      canvas_(NewFrame()),
      laid_(NewFrame()) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr)
    FailStep(input_, std::string("Its subtitles' codec (") + avcodec_get_name(stream.codecpar->codec_id) +
                         ") is not supported by this build.");
  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_) throw EOutOfMemory();
  CheckStep(avcodec_parameters_to_context(decoder_.get(), stream.codecpar), input_, "Opening the subtitles");
  // Lets the decoder convert packet times to the AV_TIME_BASE units in which Take reads
  // decoded.pts.
  decoder_->pkt_timebase = stream.time_base;
  CheckStep(avcodec_open2(decoder_.get(), codec, nullptr), input_, "Opening the subtitles");
}

void TBitmapSubtitles::Take(const AVPacket& packet) {
  AVSubtitle decoded{};
  int got = 0;
  const int result = avcodec_decode_subtitle2(decoder_.get(), &decoded, &got, const_cast<AVPacket*>(&packet));
  // A damaged packet costs only its own subtitle, and one that completes no subtitle yields no
  // event.
  if (result < 0 || !got) return;
  // Frees the decoded rectangles on every way out below; the images are copied before that.
  const std::unique_ptr<AVSubtitle, TSubtitleFreer> owner(&decoded);
  // decoded.pts is on the file's clock in AV_TIME_BASE units.
  const TTime pts = decoded.pts != AV_NOPTS_VALUE ? clock_.FromStream(decoded.pts, AV_TIME_BASE_Q)
                                                  : clock_.FromStream(packet.pts, time_base_);
  if (pts == kNoTime) return;

  TEvent event;
  // An event dropped further down still uses up its id, so ids may have gaps, but none comes
  // twice: painted_ relies on that.
  event.id = next_id_++;
  // Display times are milliseconds after pts, and events count in microseconds: a pts of 5,000,000
  // with a start of 200 gives 5,200,000.
  event.start = pts + std::int64_t(decoded.start_display_time) * 1000;
  // Without an end of its own (Blu-ray's, often DVB's) a subtitle lasts
  // until the next one, or for its packet's duration.
  if (decoded.end_display_time > decoded.start_display_time && decoded.end_display_time != UINT32_MAX)
    event.end = pts + std::int64_t(decoded.end_display_time) * 1000;
  else if (packet.duration > 0)
    event.end = pts + av_rescale_q(packet.duration, time_base_, {1, int(kTimeUnit)});
  // Each subtitle replaces what was shown before it (an empty one clears).
  for (TEvent& earlier : events_)
    if (earlier.start < event.start) earlier.end = std::min(earlier.end, event.start);

  for (unsigned k = 0; k < decoded.num_rects; ++k) {
    const AVSubtitleRect& rect = *decoded.rects[k];
    // A bitmap rectangle has one palette index per pixel in data[0] and the palette in data[1];
    // without either there is nothing to draw.
    if (rect.type != SUBTITLE_BITMAP || rect.w <= 0 || rect.h <= 0 || rect.data[0] == nullptr || rect.data[1] == nullptr)
      continue;
    TImage image{rect.x, rect.y, rect.w, rect.h, {}};
    image.argb.resize(std::size_t(rect.w) * rect.h);
    const auto* palette = reinterpret_cast<const std::uint32_t*>(rect.data[1]);
    for (int y = 0; y < rect.h; ++y)
      for (int x = 0; x < rect.w; ++x) {
        // Source rows are linesize[0] bytes apart, which may exceed the width, while argb is
        // packed. With width 100 and linesize 128, pixel x 3, y 2 is read at 259 and stored at
        // 203.
        const int index = rect.data[0][std::ptrdiff_t(y) * rect.linesize[0] + x];
        // An index past the palette becomes 0, a fully transparent pixel, instead of a read beyond
        // its end.
        image.argb[std::size_t(y) * rect.w + x] = index < rect.nb_colors ? palette[index] : 0;
      }
    event.images.push_back(std::move(image));
  }
  const bool known = std::any_of(events_.begin(), events_.end(), [&](const TEvent& e) { return e.start == event.start; });
  // An empty subtitle has done its work by now: it ended the earlier ones above. A repeated packet
  // did not shorten its first copy, since only events with a strictly earlier start are cut.
  if (event.images.empty() || known) return;  // a packet read twice (see ReadFrom)
  // Keeps events_ sorted by start even when packets come out of order, as after a seek back;
  // ShownAt depends on it.
  const auto at = std::upper_bound(events_.begin(), events_.end(), event.start,
                                   [](std::int64_t start, const TEvent& e) { return start < e.start; });
  events_.insert(at, std::move(event));
}

void TBitmapSubtitles::ReadFrom(AVFormatContext& format, TTime from, TTime until) {
  // format need not be the context that the track was found in; with too few streams it can't hold
  // the track.
  if (stream_index_ >= int(format.nb_streams)) return;
  // A failed seek (a stream that can't seek) leaves the reading where it is.
  if (from != kNoTime) {
    const std::int64_t target = clock_.ToFile(std::max<TTime>(from, 0));
    // With target as the upper bound too, the seek aims at or before it, not past it, so that no
    // subtitle from there on is missed. Packets met again that way are dropped by Take.
    avformat_seek_file(&format, -1, std::numeric_limits<std::int64_t>::min(), target, target, 0);
  }
  // The streams are interleaved by time: once any is a second past until,
  // no subtitle up to until is still to come.
  const TTime stop = until > std::numeric_limits<TTime>::max() - kTimeUnit ? until : until + kTimeUnit;
  const TPacketPtr packet = NewPacket();
  // The end of the file and a read error end the loop alike, and events gathered so far stay.
  while (av_read_frame(&format, packet.get()) >= 0) {
    const AVStream* stream = format.streams[packet->stream_index];
    const TTime at = clock_.FromStream(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, stream->time_base);
    if (packet->stream_index == stream_index_ && at <= until) Take(*packet);
    av_packet_unref(packet.get());
    // A packet without a time can't end the reading. With until at 10 seconds, the first packet of
    // any stream past 11 seconds does, and that second leaves room for imperfect interleaving.
    if (at != kNoTime && at > stop) break;
  }
}

std::int64_t TBitmapSubtitles::ShownAt(TTime time) {
  // An event is shown from its start up to, not including, its end: one from 2 to 4 seconds shows
  // at 2 and is gone at 4. Ended events are erased for good, so calls must come with times that
  // don't go back.
  std::erase_if(events_, [time](const TEvent& event) { return event.end <= time; });
  // Stays -1 when nothing shows, an id no event has. Otherwise the last event that has started
  // wins, as the list is sorted by start.
  std::int64_t shown = -1;
  for (const TEvent& event : events_)
    if (event.start <= time) shown = event.id;
  return shown;
}

// The subtitle on a transparent picture of the track's size.
void TBitmapSubtitles::Paint(const TEvent& event, int width, int height) {
  // Takes a new buffer for each painting, since the graph may still hold a reference to the last
  // canvas.
  av_frame_unref(canvas_.get());
  canvas_->format = AV_PIX_FMT_RGB32;  // native-endian 0xAARRGGBB, as the palettes are
  canvas_->width = width;
  canvas_->height = height;
  if (av_frame_get_buffer(canvas_.get(), 0) < 0) throw EOutOfMemory();
  // The new buffer's contents are undefined, and zero is fully transparent. Rows are cleared one
  // by one because linesize may be wider than 4 * width.
  for (int y = 0; y < height; ++y)
    std::memset(canvas_->data[0] + std::ptrdiff_t(y) * canvas_->linesize[0], 0, 4 * std::size_t(width));
  for (const TImage& image : event.images)
    for (int y = std::max(0, image.y); y < std::min(height, image.y + image.height); ++y) {
      // Clips the image to the canvas. At x -10 with width 100 on a canvas of 720, left is 0 and
      // right is 90, and the copy starts at the image's column 10.
      const int left = std::max(0, image.x), right = std::min(width, image.x + image.width);
      // An image wholly to one side would give a negative width, which turns huge as a size_t.
      if (left >= right) continue;
      std::memcpy(canvas_->data[0] + std::ptrdiff_t(y) * canvas_->linesize[0] + 4 * left,
                  &image.argb[std::size_t(y - image.y) * image.width + (left - image.x)], 4 * std::size_t(right - left));
    }
  // Set last, so that a painting that threw isn't taken for done.
  painted_ = event.id;
}

// The track's pictures over the frame: scaled from the track's size to the
// frame's when they differ (a DVD's 720x480 subtitles over a video that was
// scaled down), laid over the frame in its own pixel format.
void TBitmapSubtitles::Build(const TGraphKey& key) {
  const std::string step = "Setting up the subtitles";
  // Frees the old graph together with the contexts that main_, over_ and out_ point to; each is
  // created anew below.
  graph_.reset(avfilter_graph_alloc());
  if (!graph_) throw EOutOfMemory();
  graph_->nb_threads = 1;
  auto create = [&](AVFilterContext** context, const char* filter, const char* name, const std::string& args) {
    const AVFilter* found = avfilter_get_by_name(filter);
    if (found == nullptr)
      FailStep(input_, std::string("This FFmpeg lacks the ") + filter + " filter for subtitles of pictures.");
    CheckStep(avfilter_graph_create_filter(context, found, name, args.empty() ? nullptr : args.c_str(), nullptr,
                                           graph_.get()),
              input_, step);
  };
  const std::string size = std::to_string(key.width) + "x" + std::to_string(key.height);
  // The time base is 1/1 because Overlay numbers its frames instead of timing them. The aspect is
  // a placeholder too, and Overlay puts the real one back.
  create(&main_, "buffer", "main",
         "video_size=" + size + ":pix_fmt=" + std::to_string(key.format) + ":time_base=1/1:pixel_aspect=1/1");
  create(&over_, "buffer", "subtitles",
         "video_size=" + std::to_string(key.canvas_width) + "x" + std::to_string(key.canvas_height) +
             ":pix_fmt=" + std::to_string(AV_PIX_FMT_RGB32) + ":time_base=1/1:pixel_aspect=1/1");
  AVFilterContext* overlay = nullptr;
  create(&overlay, "overlay", "overlay", "format=auto");
  create(&out_, "buffersink", "out", "");
  AVFilterContext* subtitles = over_;
  // Without a size difference the canvas goes straight to the overlay, sparing a scaling step per
  // frame.
  if (key.canvas_width != key.width || key.canvas_height != key.height) {
    AVFilterContext* scale = nullptr;
    create(&scale, "scale", "scale", "w=" + std::to_string(key.width) + ":h=" + std::to_string(key.height));
    CheckStep(avfilter_link(over_, 0, scale, 0), input_, step);
    subtitles = scale;
  }
  CheckStep(avfilter_link(main_, 0, overlay, 0), input_, step);
  // The overlay's input 0 is the picture below and input 1 the one on top, so swapping these links
  // would hide the subtitles under the video.
  CheckStep(avfilter_link(subtitles, 0, overlay, 1), input_, step);
  CheckStep(avfilter_link(overlay, 0, out_, 0), input_, step);
  CheckStep(avfilter_graph_config(graph_.get(), nullptr), input_, step);
  graph_key_ = key;
}

const AVFrame& TBitmapSubtitles::Overlay(const AVFrame& frame, std::int64_t shown) {
  const auto event = std::find_if(events_.begin(), events_.end(), [shown](const TEvent& e) { return e.id == shown; });
  // Covers -1 from ShownAt and an event erased since. The caller gets its own frame back;
  // otherwise the result is laid_, which holds only until the next call that draws.
  if (event == events_.end()) return frame;
  // The track's size: as it says, else DVB's default display, else the video's.
  const bool dvb = decoder_->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  const int canvas_width = decoder_->width > 0 ? decoder_->width : dvb ? 720 : frame.width;
  const int canvas_height = decoder_->height > 0 ? decoder_->height : dvb ? 576 : frame.height;
  // A subtitle that stays up for 48 frames is painted once and only laid over 48 times.
  if (painted_ != shown || canvas_->width != canvas_width || canvas_->height != canvas_height)
    Paint(*event, canvas_width, canvas_height);
  const TGraphKey key{frame.width, frame.height, frame.format, canvas_width, canvas_height};
  if (!graph_ || !(key == graph_key_)) Build(key);

  // Pushing without KEEP_REF takes over the frame's reference, so the graph gets a second one and
  // the caller's const frame stays untouched.
  TFramePtr main = NewFrame();
  CheckStep(av_frame_ref(main.get(), &frame), input_, "Drawing subtitles");
  // Equal numbers make the overlay pair the two pictures. The count goes on rising across frames,
  // as a filter graph expects of times.
  main->pts = canvas_->pts = pushed_++;
  CheckStep(av_buffersrc_add_frame_flags(main_, main.get(), 0), input_, "Drawing subtitles");
  // KEEP_REF, because the same canvas is pushed again for the next frame.
  CheckStep(av_buffersrc_add_frame_flags(over_, canvas_.get(), AV_BUFFERSRC_FLAG_KEEP_REF), input_,
            "Drawing subtitles");
  av_frame_unref(laid_.get());
  // Each pair pushed must yield its picture at once; here EAGAIN is a failure, not a request for
  // more input.
  CheckStep(av_buffersink_get_frame(out_, laid_.get()), input_, "Drawing subtitles");
  // The graph wasn't told these properties, so they come from the input frame. The pts of laid_
  // remains the graph's count, not the video's time.
  laid_->sample_aspect_ratio = frame.sample_aspect_ratio;
  laid_->color_range = frame.color_range;
  laid_->colorspace = frame.colorspace;
  ++frames_overlaid_;
  return *laid_;
}

}  // namespace dpg::encoder
