#pragma once
// Memory shared with FFmpeg and the log hooks. Every block that FFmpeg may free, or that we free
// after FFmpeg allocated it, goes through the allocation slots: while libavutil is loaded they
// are its av_malloc family, otherwise the system's aligned allocator. The log hook routes
// FFmpeg's messages into the process log.
//
// Threads: the slots are switched only by the loader (main thread) and called from any thread;
// the log callback runs on whatever thread FFmpeg logs from and uses a per-thread buffer.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace zel {

struct TAllocationSlots {
  void* (*malloc)(size_t size) = nullptr;
  void* (*mallocz)(size_t size) = nullptr;
  void* (*realloc)(void* ptr, size_t size) = nullptr;
  void (*free)(void* ptr) = nullptr;
  void (*freep)(void* ptr_to_ptr) = nullptr;  // frees *ptr_to_ptr and sets it to null
};

// The current slots (never null entries).
const TAllocationSlots& allocation_slots();
// Called by the loader: bind the slots to libavutil, or put the system routines back.
void bind_allocation_slots();
void reset_allocation_slots();
// True while the slots are libavutil's.
bool allocation_slots_bound();

// Shorthands through the slots.
void* zel_av_malloc(size_t size);
void* zel_av_mallocz(size_t size);
void* zel_av_realloc(void* ptr, size_t size);
void zel_av_free(void* ptr);
void zel_av_freep(void* ptr_to_ptr);
// A copy of a zero-terminated text through the malloc slot; null for a null or empty text.
char* zel_av_strdup(const char* text);
// size bytes followed by 16 zeroed bytes from the malloc slot; null for a size of 0 or less.
void* av_malloc_padded(ptrdiff_t size);

// Longest message the log hook keeps, in bytes (without the terminator).
constexpr size_t kLogHookBufferSize = 32768;

// Switches FFmpeg's log into the process log (on) or back to FFmpeg's own handling (off).
// Messages at error level and above become errors, warnings warnings, information lines
// verbose lines; debug messages are dropped. The warnings and errors of an input whose
// interrupt answers (its reads ended by a stop) are the stop's, not the file's: verbose lines,
// kept from the errors below. The loader switches it on with libavutil, so FFmpeg never writes
// to standard error.
void av_log_hook(bool on);
bool av_log_hook_active();
// Whether a stop has answered the reads of the input this thread reads; told by the input's
// interrupt each time it is asked. While it has, FFmpeg's warnings and errors on this thread
// (its demultiplexer's, its parsers' on a packet cut short) are the stop's: verbose lines too.
void av_log_hook_stopped(bool stopped);
// The text the hook passed on last on this thread (for tests and crash reports).
const std::string& av_log_hook_last_text();
// The last error-level message on this thread, without its "[context @ address]" prefix: what
// FFmpeg said about a file it refused. Cleared by av_log_hook_clear_error.
const std::string& av_log_hook_last_error();
// The error-level messages on this thread since the last clear, in order and without their
// prefix, the first kHookErrorLines of them: what FFmpeg said first is mostly the cause.
constexpr size_t kHookErrorLines = 16;
const std::vector<std::string>& av_log_hook_errors();
void av_log_hook_clear_error();

// The text, as it stands (a "%" in it is no format), into FFmpeg's log at the level
// (AV_LOG_ERROR 16, AV_LOG_WARNING 24, AV_LOG_INFO 32). Nothing when avutil is not loaded.
void av_log_text(void* context, int level, std::string_view text);

// As av_log_text with a formatted text; a failure while formatting is swallowed.
template <typename... Args>
void av_log_fmt(void* context, int level, std::string_view format, Args&&... args) {
  try {
    av_log_text(context, level, fmt::vformat(format, fmt::make_format_args(args...)));
  } catch (...) {
  }
}

}  // namespace zel
