/*
 * Fills one table of function pointers from four FFmpeg libraries, all or nothing. The first call
 * to Ffmpeg() runs Load, which opens the libraries in turn and then resolves every name through a
 * single Loader, whose flag remembers any failure. Only a complete table gets its log callback set
 * and is kept for the rest of the process. An empty result is kept too, so a library that could
 * not be opened is not looked for again.
 */
#include "platform/linux/decode/FfmpegLibrary.h"

#include <dlfcn.h>

#include <optional>

#include "platform/linux/decode/OnDemandLibrary.h"

namespace {

// The sonames of the versions the headers describe (Debian 12): a library of
// another major version has another ABI and must not be picked up.
constexpr const char* kAvutil = "libavutil.so.57";
constexpr const char* kAvcodec = "libavcodec.so.59";
constexpr const char* kAvformat = "libavformat.so.59";
constexpr const char* kSwresample = "libswresample.so.4";

// Gathers the outcome of many steps in one flag that starts true and can only turn false, so Load
// tests it once at the end instead of after each symbol.
class Loader {
 public:
  bool Open(const char* soname, void*& library) {
    // Never closed: the libraries keep global state (logging, codec tables)
    // for the rest of the process.
    library = OpenOnDemandLibrary(soname);
    ok_ = ok_ && library != nullptr;
    return library != nullptr;
  }
  // Function is deduced from the table's field, so the cast yields exactly that field's type.
  // Nothing checks the name against it: a name paired with the wrong field would resolve and later
  // be called with the wrong signature.
  template <class Function>
  void Resolve(void* library, const char* name, Function& function) {
    // With glibc a null handle means RTLD_DEFAULT, so dlsym would search the whole process instead
    // of failing.
    function = library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
    ok_ = ok_ && function != nullptr;
  }
  bool Ok() const { return ok_; }

 private:
  bool ok_ = true;
};

void DiscardLogLine(void*, int, const char*, va_list) {}

std::optional<FfmpegLibrary> Load() {
  Loader loader;
  void *avutil, *avcodec, *avformat, *swresample;
  // The chain stops at the first library that does not open and leaves the later handles unset, so
  // Load must return before anything reads them.
  if (!loader.Open(kAvutil, avutil) || !loader.Open(kAvcodec, avcodec) ||
      !loader.Open(kAvformat, avformat) || !loader.Open(kSwresample, swresample)) {
    return std::nullopt;
  }
  FfmpegLibrary av;
  loader.Resolve(avutil, "av_log_set_callback", av.log_set_callback);
  loader.Resolve(avutil, "av_malloc", av.malloc);
  loader.Resolve(avutil, "av_freep", av.freep);
  loader.Resolve(avutil, "av_dict_set", av.dict_set);
  loader.Resolve(avutil, "av_dict_free", av.dict_free);
  loader.Resolve(avutil, "av_frame_alloc", av.frame_alloc);
  loader.Resolve(avutil, "av_frame_free", av.frame_free);
  loader.Resolve(avutil, "av_frame_unref", av.frame_unref);
  loader.Resolve(avutil, "av_frame_get_side_data", av.frame_get_side_data);
  loader.Resolve(avutil, "av_rescale_q_rnd", av.rescale_q_rnd);
  loader.Resolve(avutil, "av_channel_layout_default", av.channel_layout_default);
  loader.Resolve(avutil, "av_channel_layout_copy", av.channel_layout_copy);
  loader.Resolve(avutil, "av_channel_layout_compare", av.channel_layout_compare);
  loader.Resolve(avutil, "av_channel_layout_uninit", av.channel_layout_uninit);
  loader.Resolve(avcodec, "avcodec_alloc_context3", av.codec_alloc_context);
  loader.Resolve(avcodec, "avcodec_free_context", av.codec_free_context);
  loader.Resolve(avcodec, "avcodec_parameters_to_context", av.codec_parameters_to_context);
  loader.Resolve(avcodec, "avcodec_open2", av.codec_open);
  loader.Resolve(avcodec, "avcodec_send_packet", av.codec_send_packet);
  loader.Resolve(avcodec, "avcodec_receive_frame", av.codec_receive_frame);
  loader.Resolve(avcodec, "avcodec_flush_buffers", av.codec_flush_buffers);
  loader.Resolve(avcodec, "av_packet_alloc", av.packet_alloc);
  loader.Resolve(avcodec, "av_packet_free", av.packet_free);
  loader.Resolve(avcodec, "av_packet_unref", av.packet_unref);
  loader.Resolve(avformat, "avformat_alloc_context", av.format_alloc_context);
  loader.Resolve(avformat, "avformat_open_input", av.format_open_input);
  loader.Resolve(avformat, "avformat_close_input", av.format_close_input);
  loader.Resolve(avformat, "avformat_find_stream_info", av.format_find_stream_info);
  loader.Resolve(avformat, "av_find_best_stream", av.find_best_stream);
  loader.Resolve(avformat, "av_read_frame", av.read_frame);
  loader.Resolve(avformat, "av_seek_frame", av.seek_frame);
  loader.Resolve(avformat, "av_probe_input_buffer2", av.probe_input_buffer);
  loader.Resolve(avformat, "avio_alloc_context", av.io_alloc_context);
  loader.Resolve(avformat, "avio_context_free", av.io_context_free);
  loader.Resolve(swresample, "swr_alloc_set_opts2", av.resampler_alloc_set_opts);
  loader.Resolve(swresample, "swr_init", av.resampler_init);
  loader.Resolve(swresample, "swr_convert", av.resampler_convert);
  loader.Resolve(swresample, "swr_free", av.resampler_free);
  if (!loader.Ok()) return std::nullopt;
  // Only after Ok(), as the pointer may be null before that. FFmpeg keeps one log callback for the
  // whole process.
  av.log_set_callback(DiscardLogLine);
  return av;
}

}  // namespace

const FfmpegLibrary* Ffmpeg() {
  static const std::optional<FfmpegLibrary> library = Load();
  return library ? &*library : nullptr;
}
