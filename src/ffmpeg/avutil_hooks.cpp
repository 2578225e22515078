/*
 * Routes memory calls through a table of five function pointers, and FFmpeg's log messages into
 * the process log. The table starts with the system routines; bind_allocation_slots swaps in
 * libavutil's, reset_allocation_slots puts the system's back, and the zel_av_ calls go through
 * whichever is in place. While the hook is on, FFmpeg calls LogCallback, which formats a message,
 * files it by level and keeps its text in per-thread storage, so the calls that read those texts
 * must run on the thread that logged.
 */
#include "ffmpeg/avutil_hooks.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ffmpeg/loader.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/text_utils.h"

namespace zel {

namespace {

// FFmpeg aligns for its widest vector loads; blocks of ours that it may read get the same.
constexpr size_t kAlignment = 64;

// Size 0 answers null without allocating. Success is judged by posix_memalign's result, since the
// pointer is not to be relied on after a failure. The block can be released by plain free, which
// SysFree and SysFreep count on.
void* SysMalloc(size_t size) {
  if (size == 0) return nullptr;
  void* p = nullptr;
  return posix_memalign(&p, kAlignment, size) == 0 ? p : nullptr;
}
void* SysMallocz(size_t size) {
  void* p = SysMalloc(size);
  if (p) std::memset(p, 0, size);
  return p;
}
// A size of 0 releases the block, so the caller must not free it again after this null. With
// another size, null means failure and the old block still stands.
void* SysRealloc(void* ptr, size_t size) {
  if (size == 0) {
    std::free(ptr);
    return nullptr;
  }
  return std::realloc(ptr, size);
}
void SysFree(void* ptr) {
  std::free(ptr);
}
void SysFreep(void* ptr_to_ptr) {
  void** pp = static_cast<void**>(ptr_to_ptr);
  std::free(*pp);
  *pp = nullptr;
}

constexpr TAllocationSlots kSystemSlots = {SysMalloc, SysMallocz, SysRealloc, SysFree, SysFreep};

TAllocationSlots gSlots = kSystemSlots;
std::atomic<bool> gBound{false};
std::atomic<bool> gHookActive{false};

std::string& LastHookText() {
  thread_local std::string text;
  return text;
}

std::string& LastHookError() {
  thread_local std::string text;
  return text;
}

// The error-level messages since the last clear, the first kHookErrorLines of them.
std::vector<std::string>& HookErrors() {
  thread_local std::vector<std::string> lines;
  return lines;
}

// The message without the "[name @ address] " of its context.
std::string_view WithoutContext(std::string_view text) {
  // Loops because a message may carry several prefixes: "[a @ 0x1] [b @ 0x2] bad data" becomes
  // "bad data". A "[" with no "] " after it ends the stripping and stays.
  while (text.size() > 1 && text.front() == '[') {
    const size_t end = text.find("] ");
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return text;
}

// FFmpeg's levels fall as severity rises, so the tests start from the gravest: 8 (fatal) and 16
// become errors, 24 a warning, 32 a verbose line, 40 and up LK_DBG_1.
TLog_Kind KindOfLevel(int level) {
  if (level <= AV_LOG_ERROR) return LK_ERROR;
  if (level <= AV_LOG_WARNING) return LK_WARNING;
  if (level <= AV_LOG_INFO) return LK_VERBOSE;
  return LK_DBG_1;
}

bool& StoppedHere() {
  thread_local bool stopped = false;
  return stopped;
}

// A message of an input whose interrupt answers (a stop, a termination request): what the
// reads the stop ended left the demultiplexer with (a packet cut short, a header read in part,
// a sample it could not reach), not the file's state.
bool OfStoppedInput(void* avcl) {
  const auto get_class = avformat().avformat_get_class;
  if (!avcl || !get_class) return false;
  // FFmpeg's logging contexts begin with a pointer to their AVClass. It must be the class of
  // AVFormatContext before avcl may be cast to one; a codec's context, for example, ends here.
  if (*static_cast<const AVClass* const*>(avcl) != get_class()) return false;
  const AVIOInterruptCB& stop = static_cast<const AVFormatContext*>(avcl)->interrupt_callback;
  return stop.callback && stop.callback(stop.opaque) != 0;
}

void LogCallback(void* avcl, int level, const char* format, va_list vl) {
  const TAvutilApi& u = avutil();
  // FFmpeg leaves the level filter to the callback, so it is done here, before the cost of
  // formatting.
  if (!u.av_log_format_line2 || level > u.av_log_get_level()) return;
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer = std::make_unique<char[]>(kLogHookBufferSize);
  int print_prefix = 1;
  va_list copy;
  // Formatting uses up a va_list, so it works on a copy and leaves the caller's alone.
  va_copy(copy, vl);
  u.av_log_format_line2(avcl, level, format, copy, buffer.get(), static_cast<int>(kLogHookBufferSize),
                        &print_prefix);
  va_end(copy);
  const std::string text(TrimRight(buffer.get(), "\r\n"));
  if (text.empty()) return;
  LastHookText() = text;
  // The thread's flag also covers contexts that are not an input's, such as a parser's. Returning
  // from here keeps the line out of the error texts, though LastHookText has it already.
  if (level <= AV_LOG_WARNING && (StoppedHere() || OfStoppedInput(avcl))) {
    AddLogFormatted(LK_VERBOSE, "%s (the reading was stopped)", {text});
    return;
  }
  if (level <= AV_LOG_ERROR) {
    LastHookError() = WithoutContext(text);
    std::vector<std::string>& errors = HookErrors();
    if (errors.size() < kHookErrorLines) errors.push_back(LastHookError());
  }
  AddLogMessage(KindOfLevel(level), text);
}

}  // namespace

const TAllocationSlots& allocation_slots() {
  return gSlots;
}

void bind_allocation_slots() {
  const TAvutilApi& u = avutil();
  if (!u.av_malloc) return;
  gSlots = {u.av_malloc, u.av_mallocz, u.av_realloc, u.av_free, u.av_freep};
  gBound = true;
}

void reset_allocation_slots() {
  gSlots = kSystemSlots;
  gBound = false;
}

bool allocation_slots_bound() {
  return gBound;
}

void* zel_av_malloc(size_t size) {
  return gSlots.malloc(size);
}
void* zel_av_mallocz(size_t size) {
  return gSlots.mallocz(size);
}
void* zel_av_realloc(void* ptr, size_t size) {
  return gSlots.realloc(ptr, size);
}
void zel_av_free(void* ptr) {
  gSlots.free(ptr);
}
void zel_av_freep(void* ptr_to_ptr) {
  gSlots.freep(ptr_to_ptr);
}

char* zel_av_strdup(const char* text) {
  if (!text || !*text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(zel_av_malloc(n));
  if (p) std::memcpy(p, text, n);
  return p;
}

void* av_malloc_padded(ptrdiff_t size) {
  if (size <= 0) return nullptr;
  // For a size of 100 the block has 116 bytes, of which 100 to 115 are zeroed; the first 100 are
  // left for the caller to fill.
  auto* p = static_cast<uint8_t*>(zel_av_malloc(static_cast<size_t>(size) + 16));
  if (p) std::memset(p + size, 0, 16);
  return p;
}

void av_log_hook(bool on) {
  const TAvutilApi& u = avutil();
  if (!u.av_log_set_callback) {
    gHookActive = false;
    return;
  }
  if (on) {
    u.av_log_set_callback(LogCallback);
    // Information lines too: the log keeps them at their own level.
    u.av_log_set_level(AV_LOG_INFO);
  } else {
    u.av_log_set_callback(u.av_log_default_callback);
    // With FFmpeg's default callback back in place, this level lets through nothing but panic
    // messages.
    u.av_log_set_level(AV_LOG_PANIC);
  }
  gHookActive = on;
}

bool av_log_hook_active() {
  return gHookActive;
}

void av_log_hook_stopped(bool stopped) {
  StoppedHere() = stopped;
}

const std::string& av_log_hook_last_text() {
  return LastHookText();
}

const std::string& av_log_hook_last_error() {
  return LastHookError();
}

const std::vector<std::string>& av_log_hook_errors() {
  return HookErrors();
}

void av_log_hook_clear_error() {
  LastHookError().clear();
  HookErrors().clear();
}

void av_log_text(void* context, int level, std::string_view text) {
  const TAvutilApi& u = avutil();
  if (!u.av_log) return;
  // The view need not end in a zero byte, which %s requires, hence the copy.
  std::string s(text);
  u.av_log(context, level, "%s", s.c_str());
}

}  // namespace zel
