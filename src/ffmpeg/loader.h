#pragma once
// The FFmpeg binding: FFmpeg 5.1's libraries are loaded at run time with dlopen and every entry
// point the system calls is bound into a typed table (the types are those of the public
// headers). The program links no FFmpeg library; when one is missing the loader logs it and the
// program goes on, and opening media then fails.
//
// Threads: load_ffmpeg and unload_ffmpeg_libraries run on the main (user-interface) thread
// while no FFmpeg object exists; the tables are read from any thread once loaded.

#include <string>

#include "ffmpeg/ffmpeg_headers.h"

namespace zel {

// Entry points bound from libavutil, in binding order.
// clang-format off
#define ZEL_AVUTIL_EXPORTS(X) \
  X(avutil_version) \
  X(av_version_info) \
  X(av_malloc) \
  X(av_mallocz) \
  X(av_realloc) \
  X(av_free) \
  X(av_freep) \
  X(av_strdup) \
  X(av_rescale) \
  X(av_rescale_rnd) \
  X(av_rescale_q) \
  X(av_rescale_q_rnd) \
  X(av_compare_ts) \
  X(av_log) \
  X(av_vlog) \
  X(av_log_get_level) \
  X(av_log_set_level) \
  X(av_log_set_callback) \
  X(av_log_default_callback) \
  X(av_log_format_line2) \
  X(av_strerror) \
  X(av_expr_parse_and_eval) \
  X(av_crc_get_table) \
  X(av_crc) \
  X(av_base64_decode) \
  X(av_dict_get) \
  X(av_dict_set) \
  X(av_dict_copy) \
  X(av_dict_free) \
  X(av_dict_count) \
  X(av_opt_next) \
  X(av_opt_find) \
  X(av_opt_find2) \
  X(av_opt_set) \
  X(av_opt_get) \
  X(av_opt_set_int) \
  X(av_opt_get_int) \
  X(av_opt_set_double) \
  X(av_opt_get_double) \
  X(av_opt_set_q) \
  X(av_opt_get_q) \
  X(av_opt_set_bin) \
  X(av_opt_set_defaults) \
  X(av_opt_set_dict) \
  X(av_opt_free) \
  X(av_opt_ptr) \
  X(av_frame_alloc) \
  X(av_frame_free) \
  X(av_frame_ref) \
  X(av_frame_unref) \
  X(av_frame_move_ref) \
  X(av_frame_clone) \
  X(av_frame_get_buffer) \
  X(av_pix_fmt_desc_get) \
  X(av_get_pix_fmt) \
  X(av_get_pix_fmt_name) \
  X(av_get_sample_fmt_name) \
  X(av_get_sample_fmt) \
  X(av_get_bytes_per_sample) \
  X(av_sample_fmt_is_planar) \
  X(av_image_alloc) \
  X(av_image_copy) \
  X(av_image_copy_plane) \
  X(av_image_fill_arrays) \
  X(av_image_get_buffer_size) \
  X(av_image_check_size) \
  X(av_display_rotation_get) \
  X(av_parse_video_size) \
  X(av_parse_video_rate) \
  X(av_channel_layout_default) \
  X(av_channel_layout_copy) \
  X(av_channel_layout_compare) \
  X(av_channel_layout_uninit) \
  X(av_channel_layout_describe) \
  X(av_samples_get_buffer_size) \
  X(av_buffer_pool_init) \
  X(av_buffer_pool_get) \
  X(av_buffer_pool_uninit)
// clang-format on

// Entry points bound from libavcodec.
// clang-format off
#define ZEL_AVCODEC_EXPORTS(X) \
  X(avcodec_version) \
  X(avcodec_configuration) \
  X(avcodec_license) \
  X(av_codec_iterate) \
  X(av_codec_is_decoder) \
  X(av_codec_is_encoder) \
  X(avcodec_find_decoder) \
  X(avcodec_find_decoder_by_name) \
  X(avcodec_find_encoder) \
  X(avcodec_find_encoder_by_name) \
  X(avcodec_get_name) \
  X(avcodec_get_type) \
  X(avcodec_descriptor_get) \
  X(av_get_profile_name) \
  X(avcodec_get_class) \
  X(avcodec_alloc_context3) \
  X(avcodec_free_context) \
  X(avcodec_parameters_alloc) \
  X(avcodec_parameters_free) \
  X(avcodec_parameters_copy) \
  X(avcodec_parameters_to_context) \
  X(avcodec_parameters_from_context) \
  X(avcodec_open2) \
  X(avcodec_close) \
  X(avcodec_send_packet) \
  X(avcodec_receive_frame) \
  X(avcodec_send_frame) \
  X(avcodec_receive_packet) \
  X(avcodec_decode_subtitle2) \
  X(avsubtitle_free) \
  X(avcodec_flush_buffers) \
  X(avcodec_align_dimensions2) \
  X(av_get_bits_per_sample) \
  X(av_get_audio_frame_duration) \
  X(av_packet_alloc) \
  X(av_packet_free) \
  X(av_packet_ref) \
  X(av_packet_unref) \
  X(av_packet_move_ref) \
  X(av_packet_clone) \
  X(av_packet_copy_props) \
  X(av_new_packet) \
  X(av_shrink_packet) \
  X(av_grow_packet) \
  X(av_packet_new_side_data) \
  X(av_packet_get_side_data) \
  X(av_packet_free_side_data) \
  X(av_parser_iterate) \
  X(av_parser_init) \
  X(avcodec_pix_fmt_to_codec_tag) \
  X(av_parser_parse2) \
  X(av_parser_close)
// clang-format on

// Entry points bound from libavformat.
// clang-format off
#define ZEL_AVFORMAT_EXPORTS(X) \
  X(avformat_version) \
  X(avformat_configuration) \
  X(avformat_license) \
  X(av_demuxer_iterate) \
  X(av_muxer_iterate) \
  X(av_find_input_format) \
  X(av_probe_input_format3) \
  X(av_guess_format) \
  X(av_match_ext) \
  X(avformat_alloc_context) \
  X(avformat_free_context) \
  X(avformat_get_class) \
  X(avformat_open_input) \
  X(avformat_close_input) \
  X(avformat_find_stream_info) \
  X(av_find_best_stream) \
  X(av_find_program_from_stream) \
  X(av_find_default_stream_index) \
  X(av_read_frame) \
  X(av_seek_frame) \
  X(avformat_seek_file) \
  X(avformat_flush) \
  X(av_read_play) \
  X(av_read_pause) \
  X(avformat_new_stream) \
  X(av_new_program) \
  X(av_stream_get_side_data) \
  X(av_index_search_timestamp) \
  X(av_add_index_entry) \
  X(avformat_index_get_entries_count) \
  X(avformat_index_get_entry) \
  X(avformat_alloc_output_context2) \
  X(avformat_write_header) \
  X(av_write_frame) \
  X(av_interleaved_write_frame) \
  X(av_write_trailer) \
  X(av_dump_format) \
  X(av_codec_get_id) \
  X(av_codec_get_tag) \
  X(avformat_get_riff_video_tags) \
  X(avformat_get_riff_audio_tags) \
  X(avformat_query_codec) \
  X(avio_alloc_context) \
  X(avio_context_free) \
  X(avio_open2) \
  X(avio_closep) \
  X(avio_seek) \
  X(avio_skip) \
  X(avio_size) \
  X(avio_feof) \
  X(avio_flush) \
  X(avio_read) \
  X(avio_r8) \
  X(avio_rb16) \
  X(avio_rb24) \
  X(avio_rb32) \
  X(avio_rb64) \
  X(avio_rl16) \
  X(avio_rl24) \
  X(avio_rl32) \
  X(avio_rl64) \
  X(avio_w8) \
  X(avio_wb16) \
  X(avio_wb24) \
  X(avio_wb32) \
  X(avio_wb64) \
  X(avio_wl16) \
  X(avio_wl24) \
  X(avio_wl32) \
  X(avio_wl64) \
  X(avio_write)
// clang-format on

// Entry points bound from libswscale.
// clang-format off
#define ZEL_SWSCALE_EXPORTS(X) \
  X(swscale_version) \
  X(sws_getContext) \
  X(sws_scale) \
  X(sws_freeContext) \
  X(sws_isSupportedInput) \
  X(sws_isSupportedOutput)
// clang-format on

// Entry points bound from libswresample (used by the audio chain).
// clang-format off
#define ZEL_SWRESAMPLE_EXPORTS(X) \
  X(swresample_version) \
  X(swr_alloc_set_opts2) \
  X(swr_init) \
  X(swr_convert) \
  X(swr_free) \
  X(swr_get_delay)
// clang-format on

#define ZEL_FFMPEG_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;

struct TAvutilApi {
  ZEL_AVUTIL_EXPORTS(ZEL_FFMPEG_DECLARE_ENTRY)
};
struct TAvcodecApi {
  ZEL_AVCODEC_EXPORTS(ZEL_FFMPEG_DECLARE_ENTRY)
};
struct TAvformatApi {
  ZEL_AVFORMAT_EXPORTS(ZEL_FFMPEG_DECLARE_ENTRY)
};
struct TSwscaleApi {
  ZEL_SWSCALE_EXPORTS(ZEL_FFMPEG_DECLARE_ENTRY)
};
struct TSwresampleApi {
  ZEL_SWRESAMPLE_EXPORTS(ZEL_FFMPEG_DECLARE_ENTRY)
};

#undef ZEL_FFMPEG_DECLARE_ENTRY

// One library of the binding: its soname, the major version of the headers we were built with,
// and its load state.
enum class TFFmpegLib { avutil, avcodec, avformat, swscale, swresample };

struct TFFmpegLibraryState {
  bool loaded = false;
  std::string error;     // the last load error, empty after a good load
  unsigned version = 0;  // run-time version (major << 16 | minor << 8 | micro) once loaded
  std::string path;      // the file the system's loader mapped, once loaded
};

// The tables. Reading a table of a library that is not loaded gives null entries.
const TAvutilApi& avutil();
const TAvcodecApi& avcodec();
const TAvformatApi& avformat();
const TSwscaleApi& swscale();
const TSwresampleApi& swresample();

bool ffmpeg_lib_loaded(TFFmpegLib lib);
const TFFmpegLibraryState& ffmpeg_lib_state(TFFmpegLib lib);
// "libavutil.so.57" and the like: the file name the loader opens.
std::string ffmpeg_lib_soname(TFFmpegLib lib);
// "57.28.100" of a packed version number.
std::string ffmpeg_version_text(unsigned version);

// Unloads and loads afresh avutil, avcodec, avformat and swresample (and swscale when asked).
// Without force this happens only while a load has succeeded (a reload); otherwise it answers
// the loaded flag and loads nothing. True when the three core libraries are loaded and their
// major versions equal those we were built with. A failed reload leaves the flag as it was.
bool load_ffmpeg(bool force, bool with_swscale);
bool load_ffmpeg_libraries(bool with_swscale);
// The scaler library alone, when it is not loaded yet (the scaler front end's probe: the main
// routine loads the binding without it). True when it is loaded; a failure is logged as a
// warning, as load_ffmpeg_libraries does.
bool load_ffmpeg_swscale();
// Unloads everything (the rescaler cache first) and clears the loaded flag: the end of the
// libraries' life. True when nothing is loaded any more.
bool unload_ffmpeg_libraries();
// True after a complete successful load_ffmpeg, until unload_ffmpeg_libraries; a failed reload
// does not clear it. Whether a library is loaded now: ffmpeg_lib_loaded.
bool ffmpeg_loaded();

// Where the libraries are looked up: the environment variable ZEL_FFMPEG_LIBRARY_DIR names a
// folder to load them from (tests use it to hide the libraries); otherwise the system's search.
constexpr const char* kFFmpegLibraryDirVariable = "ZEL_FFMPEG_LIBRARY_DIR";

}  // namespace zel
