// A chain of libavfilter's audio filters over decoded frames ("volume=...",
// "ebur128=..."), made for the format of the first frame it gets and made
// anew when the format changes.  Frames keep their times, on the clock
// they came with.
#pragma once

#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
}

#include "ffmpeg_support.h"

namespace dpg::encoder {

struct TFilterGraphFreer { void operator()(AVFilterGraph* p) const { avfilter_graph_free(&p); } };

class TAudioFilter {
 public:
  using TOutput = std::function<void(AVFrame*)>;

  // chain: filters as the ffmpeg program's -af takes them; path names the
  // input in errors.
  TAudioFilter(std::string chain, AVRational time_base, std::string path);
  ~TAudioFilter() { av_channel_layout_uninit(&layout_); }
  TAudioFilter(const TAudioFilter&) = delete;
  TAudioFilter& operator=(const TAudioFilter&) = delete;

  // Filters frame (nullptr: the end) and hands on each frame that comes out.
  void Filter(AVFrame* frame, const TOutput& output);

 private:
  void Build(const AVFrame& frame);
  void Drain(const TOutput& output);

  std::string chain_;
  AVRational time_base_;
  std::string path_;
  std::unique_ptr<AVFilterGraph, TFilterGraphFreer> graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int format_ = -1, rate_ = 0;
  AVChannelLayout layout_{};
  TFramePtr out_;
};

}  // namespace dpg::encoder
