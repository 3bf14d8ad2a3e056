/*
 * Sends decoded audio frames through a graph of abuffer, the caller's filters and abuffersink.
 * Filter pushes a frame in, then Drain pulls out whatever is ready and passes it to the output. A
 * frame of another sample format, rate or channel layout first flushes the old graph, then Build
 * makes one to suit it. A null frame flushes and frees the graph, so a later frame starts a new
 * one.
 */
#include "audio_filter.h"

#include <cerrno>
#include <utility>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include "errors.h"

namespace dpg::encoder {

TAudioFilter::TAudioFilter(std::string chain, AVRational time_base, std::string path)
    : chain_(std::move(chain)), time_base_(time_base), path_(std::move(path)), out_(NewFrame()) {}

void TAudioFilter::Filter(AVFrame* frame, const TOutput& output) {
  if (frame == nullptr) {
    // Also the case of the very first frame, whose flush below finds no graph yet.
    if (!graph_) return;
    // A null frame tells the graph that the input has ended, so filters that hold samples back
    // release them before the graph goes.
    CheckStep(av_buffersrc_add_frame(source_, nullptr), path_, "Filtering the audio");
    Drain(output);
    graph_.reset();
    return;
  }
  const bool same = graph_ && frame->format == format_ && frame->sample_rate == rate_ &&
                    av_channel_layout_compare(&frame->ch_layout, &layout_) == 0;
  if (!same) {
    Filter(nullptr, output);  // what the old chain holds
    Build(*frame);
  }
  // KEEP_REF makes the filter take a reference of its own and leaves the caller's frame intact.
  CheckStep(av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF), path_,
            "Filtering the audio");
  Drain(output);
}

void TAudioFilter::Build(const AVFrame& frame) {
  // source_ and sink_ belong to the graph and die with it, so both are set again below.
  graph_.reset(avfilter_graph_alloc());
  if (!graph_) throw EOutOfMemory();
  graph_->nb_threads = 1;
  AVChannelLayout layout{};
  // An unspecified layout has only a channel count, so the default for that count stands in: 2
  // channels become stereo.
  if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
  else
    av_channel_layout_copy(&layout, &frame.ch_layout);
  char layout_name[128] = "";
  av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
  av_channel_layout_uninit(&layout);
  const std::string source_args =
      "time_base=" + std::to_string(time_base_.num) + "/" + std::to_string(time_base_.den) +
      ":sample_rate=" + std::to_string(frame.sample_rate) + ":sample_fmt=" +
      av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame.format)) + ":channel_layout=" + layout_name;
  const std::string step = "Setting up the audio filters (" + chain_ + ")";
  CheckStep(avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", source_args.c_str(),
                                         nullptr, graph_.get()),
            path_, step);
  CheckStep(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                         graph_.get()),
            path_, step);
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (outputs == nullptr || inputs == nullptr) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    throw EOutOfMemory();
  }
  // The names are seen from the chain's side: the source's open output feeds the chain's "in", and
  // the chain's "out" feeds the sink. They are duplicated because avfilter_inout_free frees them.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source_;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink_;
  const int parsed = avfilter_graph_parse_ptr(graph_.get(), chain_.c_str(), &inputs, &outputs, nullptr);
  // Freed before the result is checked, so that a throw leaks neither list.
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  CheckStep(parsed, path_, step);
  CheckStep(avfilter_graph_config(graph_.get(), nullptr), path_, step);
  format_ = frame.format;
  rate_ = frame.sample_rate;
  av_channel_layout_uninit(&layout_);
  // The frame's own layout, not the default put in its place above; otherwise frames of
  // unspecified layout would never match and each would rebuild the graph.
  av_channel_layout_copy(&layout_, &frame.ch_layout);
}

void TAudioFilter::Drain(const TOutput& output) {
  for (;;) {
    const int result = av_buffersink_get_frame(sink_, out_.get());
    // EAGAIN means the filters want more input, EOF that a flushed graph is empty.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    CheckStep(result, path_, "Filtering the audio");
    // Back on the input's clock (filters count in samples); encoders place
    // the sound by the best-effort time, which filters don't keep.
    if (out_->pts != AV_NOPTS_VALUE) out_->pts = av_rescale_q(out_->pts, av_buffersink_get_time_base(sink_), time_base_);
    out_->best_effort_timestamp = out_->pts;
    output(out_.get());
    // out_ is reused for the next frame, so an output that keeps the frame needs its own
    // reference.
    av_frame_unref(out_.get());
  }
}

}  // namespace dpg::encoder
