#include "platform/linux/decode/ffmpeg/FfmpegLibrary.h"

#include <utility>

#include "platform/linux/decode/DecoderLibraryNames.h"

namespace {

void DiscardLogLine(void*, int, const char*, va_list) {}

// Looked up first, before anything is called: the library must be of the
// major version our headers describe, and of their minor version or a later
// one (FFmpeg's version numbers carry the major in their upper 16 bits, the
// minor in the 8 below).
void RequireVersion(OnDemandLibrary& library, const char* name, unsigned (*&version)(),
                    unsigned built) {
  library.Resolve(name, version);
  if (!library.Ok()) return;
  const unsigned found = version();
  library.RequireVersion(static_cast<int>(found >> 16), static_cast<int>(found >> 8 & 0xff),
                         static_cast<int>(built >> 16), static_cast<int>(built >> 8 & 0xff));
}

LoadedTable<FfmpegLibrary> Load() {
  static OnDemandLibrary avutil(kSonameAvutil);
  static OnDemandLibrary avcodec(kSonameAvcodec);
  static OnDemandLibrary avformat(kSonameAvformat);
  static OnDemandLibrary swresample(kSonameSwresample);
  LoadedTable<FfmpegLibrary> loaded;
  FfmpegLibrary& av = loaded.table;
  RequireVersion(avutil, "avutil_version", av.util_version, LIBAVUTIL_VERSION_INT);
  avutil.Resolve("av_log_set_callback", av.log_set_callback);
  avutil.Resolve("av_malloc", av.malloc);
  avutil.Resolve("av_freep", av.freep);
  avutil.Resolve("av_dict_set", av.dict_set);
  avutil.Resolve("av_dict_free", av.dict_free);
  avutil.Resolve("av_frame_alloc", av.frame_alloc);
  avutil.Resolve("av_frame_free", av.frame_free);
  avutil.Resolve("av_frame_unref", av.frame_unref);
  avutil.Resolve("av_frame_get_side_data", av.frame_get_side_data);
  avutil.Resolve("av_rescale_q_rnd", av.rescale_q_rnd);
  avutil.Resolve("av_channel_layout_default", av.channel_layout_default);
  avutil.Resolve("av_channel_layout_copy", av.channel_layout_copy);
  avutil.Resolve("av_channel_layout_compare", av.channel_layout_compare);
  avutil.Resolve("av_channel_layout_uninit", av.channel_layout_uninit);
  RequireVersion(avcodec, "avcodec_version", av.codec_version, LIBAVCODEC_VERSION_INT);
  avcodec.Resolve("avcodec_alloc_context3", av.codec_alloc_context);
  avcodec.Resolve("avcodec_free_context", av.codec_free_context);
  avcodec.Resolve("avcodec_parameters_to_context", av.codec_parameters_to_context);
  avcodec.Resolve("avcodec_open2", av.codec_open);
  avcodec.Resolve("avcodec_send_packet", av.codec_send_packet);
  avcodec.Resolve("avcodec_receive_frame", av.codec_receive_frame);
  avcodec.Resolve("avcodec_flush_buffers", av.codec_flush_buffers);
  avcodec.Resolve("av_packet_alloc", av.packet_alloc);
  avcodec.Resolve("av_packet_free", av.packet_free);
  avcodec.Resolve("av_packet_unref", av.packet_unref);
  RequireVersion(avformat, "avformat_version", av.format_version, LIBAVFORMAT_VERSION_INT);
  avformat.Resolve("avformat_alloc_context", av.format_alloc_context);
  avformat.Resolve("avformat_open_input", av.format_open_input);
  avformat.Resolve("avformat_close_input", av.format_close_input);
  avformat.Resolve("avformat_find_stream_info", av.format_find_stream_info);
  avformat.Resolve("av_find_best_stream", av.find_best_stream);
  avformat.Resolve("av_read_frame", av.read_frame);
  avformat.Resolve("av_seek_frame", av.seek_frame);
  avformat.Resolve("av_probe_input_buffer2", av.probe_input_buffer);
  avformat.Resolve("avio_alloc_context", av.io_alloc_context);
  avformat.Resolve("avio_context_free", av.io_context_free);
  RequireVersion(swresample, "swresample_version", av.resampler_version,
                 LIBSWRESAMPLE_VERSION_INT);
  swresample.Resolve("swr_alloc_set_opts2", av.resampler_alloc_set_opts);
  swresample.Resolve("swr_init", av.resampler_init);
  swresample.Resolve("swr_convert", av.resampler_convert);
  swresample.Resolve("swr_free", av.resampler_free);
  loaded.failure = FirstFailure(avutil, avcodec, avformat, swresample);
  if (loaded.ok()) av.log_set_callback(DiscardLogLine);
  return loaded;
}

}  // namespace

const LoadedTable<FfmpegLibrary>& Ffmpeg() {
  static const LoadedTable<FfmpegLibrary> library = Load();
  return library;
}

const char* FfmpegPackage(const std::string& soname) {
  const std::pair<const char*, const char*> packages[] = {
      {kSonameAvutil, kPackageAvutil},
      {kSonameAvcodec, kPackageAvcodec},
      {kSonameAvformat, kPackageAvformat},
      {kSonameSwresample, kPackageSwresample}};
  for (const auto& [name, package] : packages) {
    if (soname == name) return package;
  }
  return "";
}
