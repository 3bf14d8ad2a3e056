/*
 * Turns a decoded frame into the fixed-size YUV 4:2:0 screen picture and, on request, burns
 * subtitles into it or converts it to RGB. Draw crops a reference to the frame, scales it unturned
 * into a buffer of its own, then copies that into its place with the turn. The placement it stores
 * also tells Subtitle where to draw, so Draw has to come first. The screen picture, the scaler and
 * the scaled buffer are kept between frames, and the last two are remade only when what they
 * depend on changes.
 */
#include "screen_picture.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "errors.h"
#include "source.h"

namespace dpg::encoder {
namespace {

// The pixels are left unset. Alignment 0 lets FFmpeg pad the rows, so a row can be longer than the
// width and has to be stepped by linesize.
TFramePtr NewPicture(int width, int height) {
  TFramePtr picture = NewFrame();
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = width;
  picture->height = height;
  if (av_frame_get_buffer(picture.get(), 0) < 0) throw EOutOfMemory();
  return picture;
}

void FillBlack(AVFrame* picture) {
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? picture->height : picture->height / 2;
    // Black at the video range: luma 16, and neutral chroma 128.
    const int value = plane == 0 ? 16 : 128;
    for (int row = 0; row < rows; ++row)
      std::fill_n(picture->data[plane] + std::ptrdiff_t(row) * picture->linesize[plane],
                  plane == 0 ? picture->width : picture->width / 2, static_cast<std::uint8_t>(value));
  }
}

// Where plane `plane` of the picture's place starts.
std::uint8_t* PlaceStart(const AVFrame& picture, const TPicturePlacement& placement, int plane) {
  // Chroma planes have half the resolution, so a place at x 32, y 24 starts at column 16, row 12
  // there.
  const int shift = plane == 0 ? 0 : 1;
  return picture.data[plane] + std::ptrdiff_t(placement.y >> shift) * picture.linesize[plane] + (placement.x >> shift);
}

}  // namespace

// The stream is kept as a bare pointer and read at each Draw, so it must outlive this object. The
// rotation is read only once, here.
TScreenPicture::TScreenPicture(std::string input, TAspectMode mode, AVStream* stream)
    : input_(std::move(input)),
      mode_(mode),
      stream_(stream),
      rotation_(ClockwiseRotation(DisplayMatrix(stream))),
      picture_(NewPicture(kScreenWidth, kScreenHeight)),
      cropped_(NewFrame()) {}

void TScreenPicture::Draw(const AVFrame& frame) {
  // Whoever got the picture from Picture() may still hold a reference to its buffer. In that case
  // this makes a copy, old pixels included, so the black bars survive.
  CheckStep(av_frame_make_writable(picture_.get()), input_, "Scaling");
  av_frame_unref(cropped_.get());
  CheckStep(av_frame_ref(cropped_.get(), &frame), input_, "Cropping");
  AVFrame* source = cropped_.get();
  // The container's aspect wins over the bitstream's, as in players.
  const AVRational sar = av_guess_sample_aspect_ratio(nullptr, stream_, source);
  const TPicturePlacement placement = PlacePicture(frame.width, frame.height, sar, rotation_, mode_);
  // The picture covers its whole place, so the bars need painting only when the place moves or
  // changes size. A change of crop alone leaves them valid.
  const bool new_layout = !placed_ || placement.x != placement_.x || placement.y != placement_.y ||
                          placement.width != placement_.width || placement.height != placement_.height;
  if (new_layout) FillBlack(picture_.get());
  placement_ = placement;
  placed_ = true;

  source->crop_left = static_cast<std::size_t>(placement.crop_left);
  source->crop_right = static_cast<std::size_t>(placement.crop_right);
  source->crop_top = static_cast<std::size_t>(placement.crop_top);
  source->crop_bottom = static_cast<std::size_t>(placement.crop_bottom);
  // Cropping moves the reference's data pointers and shrinks its size, so the scaler below sees
  // only the kept part. Without the unaligned flag, FFmpeg may crop less on the left to keep the
  // pointers aligned.
  CheckStep(av_frame_apply_cropping(source, AV_FRAME_CROP_UNALIGNED), input_, "Cropping");

  // The scaler writes rows in whole blocks of pixels, past a width that is
  // no multiple of its block: it scales into a picture of its own, whose
  // rows have room for that, and only the picture is copied into place.
  SwsContext* scaler = Scaler(*source, placement);
  if (!scaled_ || scaled_->width != placement.scaled_width || scaled_->height != placement.scaled_height)
    scaled_ = NewPicture(placement.scaled_width, placement.scaled_height);
  sws_scale(scaler, source->data, source->linesize, 0, source->height, scaled_->data, scaled_->linesize);
  PutInPlace(*scaled_, placement);
  // Lets go of the frame's buffers now instead of holding them until the next Draw.
  av_frame_unref(cropped_.get());
}

SwsContext* TScreenPicture::Scaler(const AVFrame& frame, const TPicturePlacement& placement) {
  // The JPEG formats are the plain ones at full range; the scaler is told
  // the range apart (it warns about the old names).
  auto format = static_cast<AVPixelFormat>(frame.format);
  bool full_range = frame.color_range == AVCOL_RANGE_JPEG;
  const std::pair<AVPixelFormat, AVPixelFormat> jpeg_formats[] = {
      {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}, {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
      {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P}, {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
      {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P}};
  for (const auto& [jpeg, plain] : jpeg_formats)
    if (format == jpeg) {
      format = plain;
      full_range = true;
    }
  // MPEG-1 pictures are BT.601 at the video range; the source may be BT.709.
  const int matrix = frame.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  const TScalerKey key{frame.width, frame.height, format, placement.scaled_width,
                       placement.scaled_height, full_range, matrix};
  // Building a scaler is costly, so it is reused while sizes, format, range and matrix all stay
  // the same.
  if (scaler_ && key == scaler_key_) return scaler_.get();
  scaler_.reset(sws_getContext(frame.width, frame.height, format, placement.scaled_width, placement.scaled_height,
                               AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler_)
    FailStep(input_, std::string("Cannot scale pictures of format ") +
                         (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "?") + ".");
  // Output is BT.601 at the video range (the first 0). Brightness 0 and 1 << 16, which is 1.0 in
  // 16.16 fixed point, leave the levels unchanged.
  sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(matrix), full_range ? 1 : 0,
                           sws_getCoefficients(SWS_CS_ITU601), 0, 0, 1 << 16, 1 << 16);
  scaler_key_ = key;
  return scaler_.get();
}

// Copies the scaled (unturned) picture onto the screen, turned clockwise.
void TScreenPicture::PutInPlace(const AVFrame& scaled, const TPicturePlacement& placement) {
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    const int width = scaled.width >> shift, height = scaled.height >> shift;
    const std::uint8_t* source = scaled.data[plane];
    std::uint8_t* target = PlaceStart(*picture_, placement, plane);
    const int source_pitch = scaled.linesize[plane], target_pitch = picture_->linesize[plane];
    if (placement.rotation_degrees == 0) {
      for (int y = 0; y < height; ++y)
        std::copy_n(source + std::ptrdiff_t(y) * source_pitch, width, target + std::ptrdiff_t(y) * target_pitch);
      continue;
    }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // At 90 degrees a 4x3 plane becomes 3x4: its top left pixel (0, 0) lands at (2, 0), the
        // top right, and (3, 2) lands at (0, 3).
        int tx = x, ty = y;
        switch (placement.rotation_degrees) {
          case 90: tx = height - 1 - y; ty = x; break;
          case 180: tx = width - 1 - x; ty = height - 1 - y; break;
          case 270: tx = y; ty = width - 1 - x; break;
        }
        target[std::ptrdiff_t(ty) * target_pitch + tx] = source[std::ptrdiff_t(y) * source_pitch + x];
      }
  }
}

void TScreenPicture::BurnSubtitles(const TSubtitleSource& source, bool styled) {
  subtitles_.emplace(source, input_, styled);
}

// Needs BurnSubtitles and Draw before it. The first call must pass just_drawn as true, since the
// clean copy holds no picture until then.
void TScreenPicture::Subtitle(bool just_drawn, double seconds) {
  CheckStep(av_frame_make_writable(picture_.get()), input_, "Drawing subtitles");
  if (!clean_) clean_ = NewPicture(kScreenWidth, kScreenHeight);
  if (just_drawn)
    CheckStep(av_frame_copy(clean_.get(), picture_.get()), input_, "Drawing subtitles");
  else
    CheckStep(av_frame_copy(picture_.get(), clean_.get()), input_, "Drawing subtitles");
  // The region shares the screen picture's buffer, with its planes moved to the place's corner, so
  // what is burned lands in the picture itself and coordinates count from the place. The picture
  // is made writable before this second reference exists; doing it afterwards would split the two.
  TFramePtr region = NewFrame();
  CheckStep(av_frame_ref(region.get(), picture_.get()), input_, "Drawing subtitles");
  region->width = placement_.width;
  region->height = placement_.height;
  for (int plane = 0; plane < 3; ++plane) region->data[plane] = PlaceStart(*picture_, placement_, plane);
  subtitles_->Burn(*region, seconds);
}

std::vector<std::uint8_t> TScreenPicture::ToRgb() const {
  std::vector<std::uint8_t> rgb(std::size_t(kScreenWidth) * kScreenHeight * 3);
  TSwsPtr converter(sws_getContext(kScreenWidth, kScreenHeight, AV_PIX_FMT_YUV420P, kScreenWidth, kScreenHeight,
                                   AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!converter) throw EOutOfMemory();
  std::uint8_t* target[4] = {rgb.data()};
  // Rows are packed without padding: 256 pixels take 768 bytes.
  int pitch[4] = {kScreenWidth * 3};
  sws_scale(converter.get(), picture_->data, picture_->linesize, 0, kScreenHeight, target, pitch);
  return rgb;
}

}  // namespace dpg::encoder
