#include "convert.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "dpg_format.h"
#include "errors.h"
#include "file_stream.h"
#include "paths.h"

#if DPG_WITH_ENCODER
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "signal_cleanup.h"
#include "temp_name.h"
#endif

namespace dpg::selvik {

bool EncoderAvailable() { return DPG_WITH_ENCODER != 0; }

std::string DefaultConvertOutput(const std::string& input_path) {
  return ChangeFileExt(input_path, ".dpg");
}

bool IsDPGFile(const std::string& path) {
  try {
    TFileStream stream(path, fmShareDenyNone);
    std::uint8_t id[4];
    return stream.Read(id, sizeof id) == sizeof id && FindDPGVersion(ReadLE32(id)) != nullptr;
  } catch (const Exception&) {
    return false;
  }
}

#if DPG_WITH_ENCODER
namespace {

std::string FolderOf(const std::string& path) {
  return path.substr(0, path.size() - ExtractFileName(path).size());
}

std::filesystem::path NativePath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// A hidden temporary beside the output, named like the file layer's (so a
// later run removes it, should this one be killed), readable only by us and
// locked while it lives (so no other run takes it for a dead one's).
// Removed by the destructor, and by a fatal signal.
class THeldTemporary {
 public:
  explicit THeldTemporary(const std::string& beside, const std::string& output_path) {
    const std::string folder = FolderOf(beside);
    for (int attempt = 0; fd_ < 0; ++attempt) {
      path_ = folder + RandomTempName();
      fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ < 0 && (errno != EEXIST || attempt == 100)) throw EFCreateError(output_path, errno);
    }
    signal_handle_ = posix::ArmPathRemovalOnSignal(path_);
    flock(fd_, LOCK_SH | LOCK_NB);  // readers (the join) take it too; a clean-up does not
  }
  ~THeldTemporary() {
    unlink(path_.c_str());
    posix::DisarmPathRemovalOnSignal(signal_handle_);
    close(fd_);
  }
  THeldTemporary(const THeldTemporary&) = delete;
  THeldTemporary& operator=(const THeldTemporary&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  int signal_handle_ = -1;
};

// An output that is the input itself would be replaced by its own encoding.
void RefuseInputAsOutput(const std::string& input_path, const std::string& output_path) {
  std::error_code error;
  if (std::filesystem::equivalent(NativePath(input_path), NativePath(output_path), error))
    throw EFCreateError(output_path, TFileErrc::IsTheSource);
}

// The joins of several jobs take turns: the file layer keeps one temporary
// for a fatal signal to remove, and joining is quick beside encoding.
std::mutex mux_turn;

}  // namespace

TConvertResult ConvertToDPG(const std::string& input_path, const std::string& output_path,
                            const TConvertOptions& options, const TStepProc& step,
                            const encoder::TEncodeProgress& progress) {
  RefuseInputAsOutput(input_path, output_path);
  if (DPGVersionNumber(options.version) == nullptr)
    throw ERangeError("DPG version " + std::to_string(options.version));
  THeldTemporary video(output_path, output_path);
  THeldTemporary audio(output_path, output_path);
  encoder::TEncodeOptions encode = options.encode;
  if (options.version == 4 && !options.thumbnail_path) encode.thumbnail_at = 0.1;
  if (step) step("Encode.");
  TConvertResult result;
  try {
    result.encoded = encoder::EncodeToStreams(input_path, encode, video.Path(), audio.Path(), progress);
  } catch (const EWriteError& e) {
    throw EWriteError(output_path, e.Code());  // a full disk: name the file the user asked for
  } catch (const EFCreateError& e) {
    throw EFCreateError(output_path, e.Code());
  }

  TMuxOptions mux;
  mux.version = options.version;
  mux.fps = result.encoded.fps;
  mux.frames = static_cast<std::int32_t>(result.encoded.pictures);
  mux.thumbnail_path = options.thumbnail_path;
  if (!result.encoded.thumbnail_rgb.empty())
    mux.thumbnail_image = TRGBImage{256, 192, std::move(result.encoded.thumbnail_rgb)};
  result.encoded.thumbnail_rgb.clear();
  std::lock_guard turn(mux_turn);
  result.mux = MuxDPG(video.Path(), audio.Path(), output_path, mux, step);
  return result;
}

#else

TConvertResult ConvertToDPG(const std::string& input_path, const std::string&,
                            const TConvertOptions&, const TStepProc&, const encoder::TEncodeProgress&) {
  throw Exception("Cannot convert file \"" + input_path +
                  "\": this build does not encode videos; use --mux with MPEG streams.");
}

#endif

}  // namespace dpg::selvik
