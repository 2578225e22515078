#include "engine/qt/x11_video_window.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QExposeEvent>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/rtl/log_base.h"

namespace zel {

namespace {

constexpr uint8_t kDepth = 24;  // the depth whose pixels are 32-bit BGRX, as the back buffer

struct TFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using TReply = std::unique_ptr<T, TFree>;

xcb_connection_t* QtConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The server takes our 32-bit pixels as they lie in memory: little-endian, 32 bits a pixel at
// the depth of 24, lines padded to 32 bits.
bool PixelsAsInMemory(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (!setup || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == kDepth) return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
  return false;
}

// The visual's red, green and blue lie in BGRX's bytes.
bool BgrxVisual(xcb_connection_t* c, xcb_visualid_t id) {
  for (auto s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == id)
          return d.data->depth == kDepth && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                 v.data->red_mask == 0xFF0000 && v.data->green_mask == 0x00FF00 &&
                 v.data->blue_mask == 0x0000FF;
  return false;
}

}  // namespace

bool TX11VideoWindow::Supported() {
  static const bool supported = [] {
    xcb_connection_t* c = QtConnection();
    if (!c || xcb_connection_has_error(c)) return false;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    return shm && shm->present && PixelsAsInMemory(c);
  }();
  return supported;
}

TX11VideoWindow::TX11VideoWindow() : FConnection(QtConnection()) {
  setSurfaceType(QSurface::RasterSurface);
  // Clicks, wheel and pointer moves go to the video widget under the window.
  setFlag(Qt::WindowTransparentForInput);
  if (qGuiApp) qGuiApp->installNativeEventFilter(this);
}

TX11VideoWindow::~TX11VideoWindow() {
  if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
  ReleaseSegment();
  if (FGc && FConnection) xcb_free_gc(FConnection, FGc);
}

void TX11VideoWindow::exposeEvent(QExposeEvent* event) {
  FExposed = isExposed();
  QWindow::exposeEvent(event);
  if (FExposed && OnExposed) OnExposed();
}

bool TX11VideoWindow::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  // The server has read the memory of the last picture sent: the next may be written into it.
  if (!FPending || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) == FCompletion &&
      reinterpret_cast<const xcb_shm_completion_event_t*>(event)->shmseg == FSegment)
    FPending = false;
  return false;
}

bool TX11VideoWindow::CheckWindow() {
  if (FChecked) return FChecked > 0;
  FChecked = -1;
  if (!FConnection || !Supported()) return false;
  const xcb_window_t window = xcb_window_t(winId());
  TReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(FConnection, xcb_get_window_attributes(FConnection, window), nullptr));
  if (!attributes || !BgrxVisual(FConnection, attributes->visual)) {
    AddLogMessage(LK_INFO, "Video engine: the window's pixels are not 32-bit BGRX; pictures go through Qt");
    return false;
  }
  FCompletion = uint8_t(xcb_get_extension_data(FConnection, &xcb_shm_id)->first_event + XCB_SHM_COMPLETION);
  FGc = xcb_generate_id(FConnection);
  const uint32_t noExposures = 0;
  xcb_create_gc(FConnection, FGc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  FChecked = 1;
  return true;
}

bool TX11VideoWindow::EnsureSegment(int width, int height) {
  if (FSegment && width == FWidth && height == FHeight) return true;
  ReleaseSegment();
  const size_t bytes = size_t(width) * size_t(height) * 4;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* memory = shmat(id, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const uint32_t segment = xcb_generate_id(FConnection);
  // Read-only: the server only copies out of it.
  TReply<xcb_generic_error_t> error(
      xcb_request_check(FConnection, xcb_shm_attach_checked(FConnection, segment, uint32_t(id), 1)));
  // Marked for removal now: the memory goes once both sides have let it go, whatever ends them.
  shmctl(id, IPC_RMID, nullptr);
  if (error) {
    // A server on another machine, or one that may not see our memory.
    AddLogMessage(LK_INFO,
                  "Video engine: the X server cannot read our shared memory; pictures go through Qt");
    shmdt(memory);
    return false;
  }
  FSegment = segment;
  FMemory = static_cast<uint8_t*>(memory);
  FWidth = width;
  FHeight = height;
  std::memset(FMemory, 0, bytes);
  return true;
}

void TX11VideoWindow::ReleaseSegment() {
  if (!FSegment) return;
  // Requests are carried out in order: a picture still being read is read before the detach.
  if (FConnection) {
    xcb_shm_detach(FConnection, FSegment);
    xcb_flush(FConnection);
  }
  shmdt(FMemory);
  FSegment = 0;
  FMemory = nullptr;
  FWidth = FHeight = 0;
  FPending = false;
}

void TX11VideoWindow::WaitForTheServer() {
  if (!FPending) return;
  // The event has not come through yet: any reply comes after the server has done the put.
  std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
  FPending = false;
}

uint8_t* TX11VideoWindow::PictureMemory(int width, int height, int& linesize) {
  if (!CheckWindow() || xcb_connection_has_error(FConnection)) return nullptr;
  if (width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX) return nullptr;
  if (!EnsureSegment(width, height)) return nullptr;
  WaitForTheServer();
  linesize = FWidth * 4;
  return FMemory;
}

bool TX11VideoWindow::Present(const TZelPictureBase& bgra, const QRect& area) {
  if (!CheckWindow() || xcb_connection_has_error(FConnection)) return false;
  const QSize size = this->size() * devicePixelRatio();
  if (size.isEmpty() || bgra.data[0] == nullptr || bgra.width <= 0 || bgra.height <= 0) return true;
  // Beyond the request's fields.
  if (bgra.width > INT16_MAX || bgra.height > INT16_MAX) return false;
  const bool shared = FSegment && bgra.data[0] == FMemory && bgra.width == FWidth && bgra.height == FHeight &&
                      bgra.linesize[0] == FWidth * 4;
  if (!shared && !EnsureSegment(bgra.width, bgra.height)) return false;
  const QRect sent = (area.isEmpty() ? QRect(QPoint(), size) : area)
                         .intersected(QRect(QPoint(), size))
                         .intersected(QRect(0, 0, FWidth, FHeight));
  if (sent.isEmpty()) return true;
  if (!shared) {
    WaitForTheServer();
    const size_t stride = size_t(FWidth) * 4;
    for (int y = sent.top(); y <= sent.bottom(); ++y)
      std::memcpy(FMemory + y * stride + size_t(sent.left()) * 4,
                  bgra.data[0] + size_t(y) * size_t(bgra.linesize[0]) + size_t(sent.left()) * 4,
                  size_t(sent.width()) * 4);
  }
  xcb_shm_put_image(FConnection, xcb_window_t(winId()), FGc, uint16_t(FWidth), uint16_t(FHeight),
                    int16_t(sent.left()), int16_t(sent.top()), uint16_t(sent.width()),
                    uint16_t(sent.height()), int16_t(sent.left()), int16_t(sent.top()), kDepth,
                    XCB_IMAGE_FORMAT_Z_PIXMAP, 1 /* a completion event */, FSegment, 0);
  xcb_flush(FConnection);
  FPending = true;
  return true;
}

}  // namespace zel
