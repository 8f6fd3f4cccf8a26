// FFmpeg's libraries (libavformat, libavcodec, libswresample, libavutil),
// loaded only when no decoder before FFmpeg took the file. Linked in, they
// and the hundred libraries they pull along would be mapped and relocated in
// every run, and an MP3 or a WAV play would pay for them in start-up time and
// resident memory.
//
// The libraries opened are those the headers describe (their sonames come
// from the build, see cmake/OnDemandLibraries.cmake), and each must report
// the major version of those headers and at least their minor: the decoder
// reads and writes fields of FFmpeg's structures, whose layout only holds
// within one major version, and fields are added with minor versions.
//
// Threads: Ffmpeg() may be called from any thread; the table it returns is
// never changed afterwards.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include "platform/linux/loader/OnDemandLibrary.h"

struct FfmpegLibrary {
  // libavutil
  decltype(&::avutil_version) util_version;
  decltype(&av_log_set_callback) log_set_callback;
  decltype(&av_malloc) malloc;
  decltype(&av_freep) freep;
  decltype(&av_dict_set) dict_set;
  decltype(&av_dict_free) dict_free;
  decltype(&av_frame_alloc) frame_alloc;
  decltype(&av_frame_free) frame_free;
  decltype(&av_frame_unref) frame_unref;
  decltype(&av_frame_get_side_data) frame_get_side_data;
  decltype(&av_rescale_q_rnd) rescale_q_rnd;
  decltype(&av_channel_layout_default) channel_layout_default;
  decltype(&av_channel_layout_copy) channel_layout_copy;
  decltype(&av_channel_layout_compare) channel_layout_compare;
  decltype(&av_channel_layout_uninit) channel_layout_uninit;
  // libavcodec
  decltype(&::avcodec_version) codec_version;
  decltype(&avcodec_alloc_context3) codec_alloc_context;
  decltype(&avcodec_free_context) codec_free_context;
  decltype(&avcodec_parameters_to_context) codec_parameters_to_context;
  decltype(&avcodec_open2) codec_open;
  decltype(&avcodec_send_packet) codec_send_packet;
  decltype(&avcodec_receive_frame) codec_receive_frame;
  decltype(&avcodec_flush_buffers) codec_flush_buffers;
  decltype(&av_packet_alloc) packet_alloc;
  decltype(&av_packet_free) packet_free;
  decltype(&av_packet_unref) packet_unref;
  // libavformat
  decltype(&::avformat_version) format_version;
  decltype(&avformat_alloc_context) format_alloc_context;
  decltype(&avformat_open_input) format_open_input;
  decltype(&avformat_close_input) format_close_input;
  decltype(&avformat_find_stream_info) format_find_stream_info;
  decltype(&av_find_best_stream) find_best_stream;
  decltype(&av_read_frame) read_frame;
  decltype(&av_seek_frame) seek_frame;
  decltype(&av_probe_input_buffer2) probe_input_buffer;
  decltype(&avio_alloc_context) io_alloc_context;
  decltype(&avio_context_free) io_context_free;
  // libswresample
  decltype(&::swresample_version) resampler_version;
  decltype(&swr_alloc_set_opts2) resampler_alloc_set_opts;
  decltype(&swr_init) resampler_init;
  decltype(&swr_convert) resampler_convert;
  decltype(&swr_free) resampler_free;
};

// The libraries' functions, loaded on the first call and kept, with their
// logging silenced (standard error belongs to the player's error report);
// or why they cannot be used.
const LoadedTable<FfmpegLibrary>& Ffmpeg();

// The package that holds the library `soname` names on the build system
// (empty when unknown), for the text that says what is missing.
const char* FfmpegPackage(const std::string& soname);
