#include "engine/qt/opengl_preview_engine.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QThread>
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/align_scale_rect.h"
#include "engine/base_zel_preview_window.h"
#include "engine/preview_layers.h"
#include "engine/qt/opengl_video_window.h"
#include "engine/subtitle_engine.h"
#include "foundation/rtl/log_base.h"
#include "picture/color_converters.h"
#include "picture/yuv_standard.h"

namespace zel {

namespace {

// How the shader receives a picture.
enum EShaderInput {
  SI_PLANAR,     // 8-bit Y, U and V planes, converted by the matrix
  SI_PACKED32,   // one texture of 4-byte pixels, bytes reordered by a swizzle
  SI_CONVERTED,  // converted to BGRA on the CPU by the colour converter first
};

struct TShaderFormat {
  EPixelFormat format;
  EShaderInput input;
  std::array<uint8_t, 4> bytes;  // SI_PACKED32: the byte of R, G, B and A in a pixel
};

// The pixel formats the shader takes: those a hardware video surface of the platform takes. Draw
// converts the others to BGRA first, where the software conversion takes them.
constexpr std::array<TShaderFormat, 14> kShaderFormats = {{
    {PFMT_YUV420P, SI_PLANAR, {}},
    {PFMT_YUVJ420P, SI_PLANAR, {}},
    {PFMT_YUVJ422P, SI_PLANAR, {}},
    {PFMT_YUV410P, SI_PLANAR, {}},
    {PFMT_RGB24, SI_CONVERTED, {}},
    {PFMT_BGR24, SI_CONVERTED, {}},
    {PFMT_UYVY422, SI_CONVERTED, {}},
    {PFMT_BGR8, SI_CONVERTED, {}},
    {PFMT_ARGB32, SI_PACKED32, {1, 2, 3, 0}},
    {PFMT_BGRA32, SI_PACKED32, {2, 1, 0, 3}},
    {PFMT_RGBA32, SI_PACKED32, {0, 1, 2, 3}},
    {PFMT_ABGR32, SI_PACKED32, {3, 2, 1, 0}},
    {PFMT_BGR565BE, SI_CONVERTED, {}},
    {PFMT_BGR555BE, SI_CONVERTED, {}},
}};

const TShaderFormat* ShaderFormat(EPixelFormat f) {
  for (const TShaderFormat& s : kShaderFormats)
    if (s.format == f) return &s;
  return nullptr;
}

const TShaderFormat& BgraFormat() {
  return *ShaderFormat(PFMT_BGRA32);
}

constexpr const char* kVertexShader = R"(
in vec2 pos;
in vec2 tex;
out vec2 v_tex;
void main() {
  v_tex = tex;
  gl_Position = vec4(pos, 0.0, 1.0);
}
)";

// Planar YUV: RGB = m (Y, U, V) + o, with m and o from the software conversion's model. Its own
// program with no branch: a software rasteriser runs both sides of a branch on every pixel.
// U and V come interleaved in one texture of two channels: one fetch less a pixel, which on a
// software rasteriser outweighs interleaving them on the way up.
constexpr const char* kYuvShader = R"(
uniform sampler2D plane0;
uniform sampler2D plane1;
uniform mat3 m;
uniform vec3 o;
in vec2 v_tex;
out vec4 frag;
void main() {
  vec3 yuv = vec3(texture(plane0, v_tex).r, texture(plane1, v_tex).rg);
  frag = vec4(clamp(m * yuv + o, 0.0, 1.0), 1.0);
}
)";

// One texture of 4-byte pixels, its bytes reordered by the swizzle, times alpha.
constexpr const char* kPackedShader = R"(
uniform sampler2D plane0;
uniform mat4 swizzle;
uniform float alpha;
in vec2 v_tex;
out vec4 frag;
void main() {
  vec4 c = swizzle * texture(plane0, v_tex);
  frag = vec4(c.rgb, c.a * alpha);
}
)";

// At most this many pictures are blended over the video: the subtitle and the layers.
constexpr int kMaxSubstreams = 14;

struct TTexture {
  GLuint name = 0;
  int width = 0, height = 0;
  GLenum format = 0;
};

// A context's serial number, so that a layer's texture from an earlier context is not used.
std::atomic<uint64_t> NextContextSerial{1};

// What the engine keeps in a layer: the texture of its picture.
struct TLayerTexture : ILayerStorage {
  uint64_t context = 0;  // the serial of the context the name belongs to
  TTexture texture;
};

std::string& ProbeResult() {
  static std::string why;
  return why;
}

// The context the probe made, without a thread, kept for the first engine made: an engine on a
// window takes it for its first context when it asks for the same format, instead of making one
// more (each costs the rasteriser's start again); any other engine drops it.
struct TProbedContext {
  std::mutex lock;
  QSurfaceFormat format;  // as the probe asked for it
  std::unique_ptr<QOpenGLContext> context;
};

TProbedContext& ProbedContext() {
  static TProbedContext probed;
  return probed;
}

// Run by the application as it ends, while the window system is still there to free it.
void DropProbedContext() {
  TProbedContext& p = ProbedContext();
  std::lock_guard g(p.lock);
  p.context.reset();
}

// A context made on a thread that ends before the context goes (the probe's, the warm-up's):
// its share group, which Qt made on that thread, is handed to the user-interface thread, where
// the context is destroyed. The last context of a group deletes the group at once only on the
// group's own thread; elsewhere it posts the deletion to that thread, and a thread that has
// ended never runs it.
void GroupToUiThread(QOpenGLContext& c) {
  if (QOpenGLContextGroup* group = c.shareGroup())
    if (QCoreApplication* app = QCoreApplication::instance()) group->moveToThread(app->thread());
}

// The context the probe made when it was asked for format; null when there is none.
std::unique_ptr<QOpenGLContext> TakeProbedContext(const QSurfaceFormat& format) {
  TProbedContext& p = ProbedContext();
  std::unique_ptr<QOpenGLContext> taken;
  {
    std::lock_guard g(p.lock);
    if (p.format == format) taken = std::move(p.context);
    p.context.reset();
  }
  return taken;
}

}  // namespace

// Where the vertex attributes are bound in both programs.
constexpr GLuint kPosAttribute = 0, kTexAttribute = 1;

// The objects of one context; names die with the context, so nothing here is freed by hand.
struct TOpenGLPreviewEngine::TGL {
  QOpenGLExtraFunctions* f = nullptr;  // owned by the context
  GLuint yuv_program = 0, packed_program = 0, vbo = 0, fbo = 0, fbo_texture = 0;
  int fbo_width = 0, fbo_height = 0;
  GLint u_matrix = -1, u_offset = -1;  // of yuv_program
  GLint u_swizzle = -1, u_alpha = -1;  // of packed_program
  uint64_t serial = NextContextSerial++;
  std::array<TTexture, 3> planes;
  TTexture subtitle;
  int64_t subtitle_uid = -1;                       // the holder whose picture the subtitle texture holds
  std::vector<uint8_t> scratch;                    // substream pictures on their way up
  std::vector<uint8_t> chroma;                     // U and V interleaved on their way up
  std::unique_ptr<TColorConverterBase> converter;  // to BGRA, for SI_CONVERTED formats
  bool primed = false;                             // the textures made ahead, or a picture drawn
  TZelPicture converted;

  bool Init(bool es);
  // One pixel of a tiny picture through the video's program into the bound frame buffer, where
  // nobody sees it: a software rasteriser compiles its code for a program on the first draw.
  void DrawBlank();
  // The video's textures made at the size of a width x height picture of format and written
  // once, so that the first picture's upload only copies into them.
  void Reserve(int width, int height, EPixelFormat format);
  // t bound, made width x height of internal (its pixels given as format) unless it is.
  void Specify(TTexture& t, int width, int height, GLint internal, GLenum format);
  void Upload(TTexture& t, int width, int height, bool bytes4, const uint8_t* data, int linesize);
  // U and V planes of width x height into one texture of two channels (fetched once a pixel).
  void UploadChroma(int width, int height, const uint8_t* u, int u_linesize, const uint8_t* v,
                    int v_linesize);
  void Quad(const TRect& dest, int back_width, int back_height, const TRect& source, int width, int height);
  // The packed program in use, its swizzle taking the pixels of format bytes.
  void UsePacked(const std::array<uint8_t, 4>& bytes, float alpha);
};

namespace {

GLuint CompileShader(QOpenGLExtraFunctions* f, GLenum kind, bool es, const char* body) {
  const char* head = es ? "#version 300 es\nprecision highp float;\n" : "#version 130\n";
  const char* parts[2] = {head, body};
  const GLuint s = f->glCreateShader(kind);
  f->glShaderSource(s, 2, parts, nullptr);
  f->glCompileShader(s);
  GLint ok = 0;
  f->glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char text[1024] = {};
    f->glGetShaderInfoLog(s, sizeof text - 1, nullptr, text);
    AddLogFormatted(LK_ERROR, "OpenGL video engine: shader not compiled: %s", {text});
    return 0;
  }
  return s;
}

// A linked program of the vertex shader and fragment, its samplers bound to units 0, 1, 2;
// 0 when it fails.
GLuint LinkProgram(QOpenGLExtraFunctions* f, GLuint vs, GLuint fs) {
  const GLuint program = f->glCreateProgram();
  f->glAttachShader(program, vs);
  f->glAttachShader(program, fs);
  f->glBindAttribLocation(program, kPosAttribute, "pos");
  f->glBindAttribLocation(program, kTexAttribute, "tex");
  f->glLinkProgram(program);
  GLint ok = 0;
  f->glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    AddLogMessage(LK_ERROR, "OpenGL video engine: shader program not linked");
    return 0;
  }
  f->glUseProgram(program);
  for (int i = 0; i < 3; ++i) {
    const GLint u = f->glGetUniformLocation(program, ("plane" + std::to_string(i)).c_str());
    if (u >= 0) f->glUniform1i(u, i);
  }
  return program;
}

}  // namespace

bool TOpenGLPreviewEngine::TGL::Init(bool es) {
  const GLuint vs = CompileShader(f, GL_VERTEX_SHADER, es, kVertexShader);
  const GLuint yuv = CompileShader(f, GL_FRAGMENT_SHADER, es, kYuvShader);
  const GLuint packed = CompileShader(f, GL_FRAGMENT_SHADER, es, kPackedShader);
  if (!vs || !yuv || !packed) return false;
  yuv_program = LinkProgram(f, vs, yuv);
  packed_program = LinkProgram(f, vs, packed);
  if (!yuv_program || !packed_program) return false;
  u_matrix = f->glGetUniformLocation(yuv_program, "m");
  u_offset = f->glGetUniformLocation(yuv_program, "o");
  u_swizzle = f->glGetUniformLocation(packed_program, "swizzle");
  u_alpha = f->glGetUniformLocation(packed_program, "alpha");
  f->glGenBuffers(1, &vbo);
  f->glBindBuffer(GL_ARRAY_BUFFER, vbo);
  f->glBufferData(GL_ARRAY_BUFFER, 16 * sizeof(GLfloat), nullptr, GL_DYNAMIC_DRAW);
  f->glEnableVertexAttribArray(kPosAttribute);
  f->glVertexAttribPointer(kPosAttribute, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), nullptr);
  f->glEnableVertexAttribArray(kTexAttribute);
  f->glVertexAttribPointer(kTexAttribute, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat),
                           reinterpret_cast<const void*>(2 * sizeof(GLfloat)));
  return true;
}

void TOpenGLPreviewEngine::TGL::DrawBlank() {
  const uint8_t blank[9] = {};
  f->glActiveTexture(GL_TEXTURE0);
  Upload(planes[0], 3, 3, false, blank, 3);
  f->glActiveTexture(GL_TEXTURE1);
  UploadChroma(3, 3, blank, 3, blank, 3);
  f->glUseProgram(yuv_program);
  f->glViewport(0, 0, 1, 1);
  Quad(TRect{0, 0, 1, 1}, 1, 1, TRect{0, 0, 3, 3}, 3, 3);
  f->glFinish();
}

void TOpenGLPreviewEngine::TGL::Reserve(int width, int height, EPixelFormat format) {
  constexpr int kMaxSide = 4096;  // beyond, the first picture pays for its own textures
  const TShaderFormat* sf = ShaderFormat(format);
  if (!sf || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
  const bool planar = sf->input == SI_PLANAR;
  const int bytes = planar ? 1 : 4;
  const GLenum pixels = planar ? GL_RED : GL_RGBA;
  // Zeros a few rows at a time: a buffer of the whole picture would be a mapping of its own,
  // whose release has the C library keep every later buffer of that size on its heap.
  const int rows = std::max(1, 65536 / (width * bytes));
  const std::vector<uint8_t> zero(size_t(width) * bytes * rows);
  f->glActiveTexture(GL_TEXTURE0);
  Specify(planes[0], width, height, planar ? GL_R8 : GL_RGBA8, pixels);
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int y = 0; y < height; y += rows)
    f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, std::min(rows, height - y), pixels, GL_UNSIGNED_BYTE,
                       zero.data());
  if (planar) {
    const TPixelFormatInformation& info = PixelFormatInfo(format);
    const int xs = info.x_chroma_shift, ys = info.y_chroma_shift;
    const int cw = (width + (1 << xs) - 1) >> xs, ch = (height + (1 << ys) - 1) >> ys;
    f->glActiveTexture(GL_TEXTURE1);
    UploadChroma(cw, ch, zero.data(), 0, zero.data(), 0);  // the one row of zeros for every row
  }
}

void TOpenGLPreviewEngine::TGL::UsePacked(const std::array<uint8_t, 4>& bytes, float alpha) {
  GLfloat m[16] = {};
  for (int c = 0; c < 4; ++c) m[bytes[c] * 4 + c] = 1;  // column: byte, row: channel
  f->glUseProgram(packed_program);
  f->glUniformMatrix4fv(u_swizzle, 1, GL_FALSE, m);
  f->glUniform1f(u_alpha, alpha);
}

void TOpenGLPreviewEngine::TGL::Specify(TTexture& t, int width, int height, GLint internal, GLenum format) {
  if (!t.name) f->glGenTextures(1, &t.name);
  f->glBindTexture(GL_TEXTURE_2D, t.name);
  if (t.width != width || t.height != height || t.format != format) {
    f->glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    t.width = width, t.height = height, t.format = format;
  }
}

void TOpenGLPreviewEngine::TGL::Upload(TTexture& t, int width, int height, bool bytes4, const uint8_t* data,
                                       int linesize) {
  const GLenum format = bytes4 ? GL_RGBA : GL_RED;
  Specify(t, width, height, bytes4 ? GL_RGBA8 : GL_R8, format);
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, linesize / (bytes4 ? 4 : 1));
  f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, data);
  f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void TOpenGLPreviewEngine::TGL::UploadChroma(int width, int height, const uint8_t* u, int u_linesize,
                                             const uint8_t* v, int v_linesize) {
  TTexture& t = planes[1];
  chroma.resize(size_t(width) * height * 2);
  for (int y = 0; y < height; ++y) {
    const uint8_t* a = u + size_t(y) * u_linesize;
    const uint8_t* b = v + size_t(y) * v_linesize;
    uint8_t* out = chroma.data() + size_t(y) * width * 2;
    for (int x = 0; x < width; ++x) {
      out[2 * x] = a[x];
      out[2 * x + 1] = b[x];
    }
  }
  Specify(t, width, height, GL_RG8, GL_RG);
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RG, GL_UNSIGNED_BYTE, chroma.data());
}

// source (of a width x height picture) drawn onto dest of the back buffer; both with the
// origin top left, as the software engine's rectangles are.
void TOpenGLPreviewEngine::TGL::Quad(const TRect& dest, int back_width, int back_height, const TRect& source,
                                     int width, int height) {
  const float x0 = 2.0f * dest.Left / back_width - 1, x1 = 2.0f * dest.Right / back_width - 1;
  const float y0 = 1 - 2.0f * dest.Top / back_height, y1 = 1 - 2.0f * dest.Bottom / back_height;
  const float s0 = float(source.Left) / width, s1 = float(source.Right) / width;
  const float t0 = float(source.Top) / height, t1 = float(source.Bottom) / height;
  const GLfloat v[16] = {x0, y0, s0, t0, x1, y0, s1, t0, x0, y1, s0, t1, x1, y1, s1, t1};
  f->glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof v, v);
  f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// ---- Engine ------------------------------------------------------------------------------------

TOpenGLPreviewEngine::TOpenGLPreviewEngine(TBaseZelPreviewWindow& window, TOpenGLVideoWindow* surface)
    : TGdiPreviewEngine(window), FSurface(surface) {
  Unavailable();  // probed here, on the user-interface thread
  FBackWidth = window.display_width();
  FBackHeight = window.display_height();
  if (FSurface)
    WarmUp();
  else
    TakeProbedContext(QSurfaceFormat());  // dropped: off screen Start makes the context
}

TOpenGLPreviewEngine::~TOpenGLPreviewEngine() {
  std::lock_guard g(FCs);
  Release();
}

void TOpenGLPreviewEngine::WarmUp() {
  if (!Unavailable().empty()) return;
  // The surface's format, so that the code compiled drawing off screen serves the window.
  const QSurfaceFormat format = FSurface->requestedFormat();
  // The surface is made and kept here: where the platform has no pixel buffers it is a hidden
  // window, which only the user-interface thread may make and destroy (with the engine).
  auto offscreen = std::make_unique<QOffscreenSurface>();
  offscreen->setFormat(format);
  offscreen->create();
  if (!offscreen->isValid()) return;  // Start makes its own
  FOffscreen = std::move(offscreen);
  std::promise<void> made;
  FWarmContextMade = made.get_future();
  // The probe's context serves when it was made for this format; the thread then only builds.
  if (std::unique_ptr<QOpenGLContext> probed = TakeProbedContext(format)) {
    FContext = std::move(probed);
    FContextFromProbe = true;
    made.set_value();
    FWarmUp = std::thread([this, s = FOffscreen.get(), c = FContext.get()] {
      c->moveToThread(QThread::currentThread());
      BuildAhead(c, s);
    });
    return;
  }
  // The context is made on the thread: that takes the rasteriser's threads' start.
  FWarmUp = std::thread([this, format, s = FOffscreen.get(), made = std::move(made)]() mutable {
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    if (!context->create()) {
      made.set_value();  // Start makes its own
      return;
    }
    GroupToUiThread(*context);
    QOpenGLContext* const c = context.get();
    FContext = std::move(context);
    made.set_value();
    BuildAhead(c, s);
  });
}

void TOpenGLPreviewEngine::BuildAhead(QOpenGLContext* c, QOffscreenSurface* s) {
  if (c->makeCurrent(s)) {
    auto gl = std::make_unique<TGL>();
    gl->f = c->extraFunctions();
    if (gl->Init(c->isOpenGLES())) {
      gl->DrawBlank();
      FWarmGL = std::move(gl);
    }
    c->doneCurrent();
  }
  c->moveToThread(nullptr);  // for the pulse thread
}

void TOpenGLPreviewEngine::JoinWarmUp() {
  if (!FWarmUp.joinable()) return;
  FWarmUp.join();
  FWarmContextMade = {};
  FGL = std::move(FWarmGL);
}

const std::string& TOpenGLPreviewEngine::Unavailable() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string& why = ProbeResult();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      why = "no graphical application runs";
    else if (!QOpenGLContext::supportsThreadedOpenGL())
      why = "the platform cannot draw with OpenGL on other threads than the user-interface thread";
    else {
      const QSurfaceFormat asked = QSurfaceFormat::defaultFormat();
      auto probe = std::make_unique<QOpenGLContext>();
      probe->setFormat(asked);
      if (!probe->create()) {
        why = "no OpenGL context can be created";
      } else {
        // Kept for the first engine, so left without a thread: whichever takes it pulls it over.
        GroupToUiThread(*probe);
        probe->moveToThread(nullptr);
        TProbedContext& p = ProbedContext();
        std::lock_guard g(p.lock);
        p.format = asked;
        p.context = std::move(probe);
        qAddPostRoutine(DropProbedContext);
      }
    }
  });
  return ProbeResult();
}

bool TOpenGLPreviewEngine::ShaderTakes(int ff_pixfmt) {
  return ShaderFormat(PixelFormatFromAv(ff_pixfmt)) != nullptr;
}

bool TOpenGLPreviewEngine::Draws(int ff_pixfmt) {
  const EPixelFormat f = PixelFormatFromAv(ff_pixfmt);
  if (ShaderFormat(f)) return true;
  // What Draw does with a picture its shader does not take.
  const std::unique_ptr<TColorConverterBase> converter = TColorConverters::Converter(f, PFMT_BGRA32);
  return converter && converter->Ready();
}

std::string TOpenGLPreviewEngine::Refusal(const IMultimediaStreamPtr& stream) const {
  if (!stream || stream->codec_type() != AVMEDIA_TYPE_VIDEO) return "not a video stream";
  if (!Unavailable().empty()) return Unavailable();
  if (!Draws(stream->vid_pixel_format()))
    return Format("neither its shader nor the colour conversion takes the pixel format %s",
                  {PixelFormatInfo(PixelFormatFromAv(stream->vid_pixel_format())).name});
  if (stream->vid_width() < 1 || stream->vid_height() < 1) return "the picture has no size";
  return {};
}

bool TOpenGLPreviewEngine::Accept(const IMultimediaStreamPtr& stream) {
  return Refusal(stream).empty();
}

bool TOpenGLPreviewEngine::Start() {
  if (!TGdiPreviewEngine::Start()) return false;
  {
    std::lock_guard g(FCs);
    // The context made with the engine, its programs built meanwhile.
    if (FWarmContextMade.valid()) {
      FWarmContextMade.wait();
      if (!FContext) JoinWarmUp();
    }
    if (FContext) {
      FRedraw = true;
      FPreviewWindow.Invalidate();
      return true;
    }
    if (Unavailable().empty()) {
      QSurfaceFormat format = QSurfaceFormat::defaultFormat();
      if (FSurface) {
        format = FSurface->requestedFormat();
      } else {
        FOffscreen = std::make_unique<QOffscreenSurface>();
        FOffscreen->setFormat(format);
        FOffscreen->create();
      }
      FContext = std::make_unique<QOpenGLContext>();
      FContext->setFormat(format);
      if (FContext->create()) {
        // Left without a thread, so that the pulse thread can take it over on its first draw.
        FContext->moveToThread(nullptr);
        FRedraw = true;
        FPreviewWindow.Invalidate();  // the widget shows the engine's window
        return true;
      }
    }
    AddLogMessage(LK_ERROR, "OpenGL video engine: no OpenGL context could be created");
    Release();
  }
  TGdiPreviewEngine::Stop(true);
  return false;
}

bool TOpenGLPreviewEngine::Stop(bool Immediate) {
  if (!TGdiPreviewEngine::Stop(Immediate)) return false;
  {
    std::lock_guard g(FCs);
    Release();
  }
  FPreviewWindow.Invalidate();  // the widget hides the engine's window and paints
  return true;
}

void TOpenGLPreviewEngine::Release() {
  JoinWarmUp();
  FDrawnSubtitle.reset();
  FGL.reset();
  FContext.reset();
  FContextFromProbe = false;
  FOffscreen.reset();
}

bool TOpenGLPreviewEngine::Paint(IVideoCanvas*) {
  // The engine shows the video itself; the widget paints nothing over it. What asked for the
  // repaint (a layer, the subtitle) is drawn on the next pulse.
  FRepaintAsked = true;
  if (FPreviewWindow.Paused()) FPreviewWindow.WakePulse();  // a paused pulse thread sleeps
  return Started() && Active();
}

void TOpenGLPreviewEngine::Resize(const TRect& bounds) {
  std::lock_guard g(FCs);
  FBackWidth = bounds.Width();
  FBackHeight = bounds.Height();
  FRedraw = true;
  if (FPreviewWindow.Paused()) FPreviewWindow.WakePulse();
}

void TOpenGLPreviewEngine::GetBackBufferSize(int& width, int& height) {
  std::lock_guard g(FCs);
  width = FBackWidth;
  height = FBackHeight;
}

void TOpenGLPreviewEngine::SetSurface(TOpenGLVideoWindow* surface) {
  std::lock_guard g(FCs);
  FSurface = surface;
}

void TOpenGLPreviewEngine::WindowExposed() {
  FRepaintAsked = true;
  FPreviewWindow.WakePulse();
}

bool TOpenGLPreviewEngine::ProgramsBuiltAhead() {
  std::lock_guard g(FCs);
  JoinWarmUp();
  return FContext && FGL;
}

bool TOpenGLPreviewEngine::ContextFromProbe() {
  std::lock_guard g(FCs);
  return FContextFromProbe;
}

void TOpenGLPreviewEngine::SetOnFrame(std::function<void(const TZelPictureBase&)> handler) {
  std::lock_guard g(FCs);
  FOnFrame = std::move(handler);
}

bool TOpenGLPreviewEngine::DoPulse(ESyncSource& sync, double& ts) {
  TImageHolderPtr pick;
  PickImage(sync, ts, pick);
  if (!pick) {
    // Before the first picture: ready to draw it by the time it is decoded.
    if (Started() && Active()) {
      std::lock_guard g(FCs);
      Prepare();
    }
    return false;
  }
  const bool asked = FRepaintAsked.exchange(false);
  std::lock_guard g(FCs);
  const bool subtitle = FPreviewWindow.GetCurrentSubtitle() != FDrawnSubtitle;
  if ((!pick->Rendered() || FRedraw || asked || subtitle) && Draw(*pick)) FRedraw = false;
  return true;
}

bool TOpenGLPreviewEngine::MakeCurrent() {
  QSurface* surface = FSurface ? static_cast<QSurface*>(FSurface) : FOffscreen.get();
  if (!FContext || !surface) return false;
  JoinWarmUp();
  if (FContext->thread() != QThread::currentThread()) {
    if (FContext->thread()) return false;  // taken over by another thread
    FContext->moveToThread(QThread::currentThread());
  }
  if (!FContext->makeCurrent(surface)) return false;
  if (!FGL) {
    auto gl = std::make_unique<TGL>();
    gl->f = FContext->extraFunctions();
    if (!gl->Init(FContext->isOpenGLES())) {
      FContext->doneCurrent();
      return false;
    }
    FGL = std::move(gl);
  }
  return true;
}

namespace {
// Never left current: Stop releases the context on another thread.
struct TDoneCurrent {
  QOpenGLContext* c;
  ~TDoneCurrent() { c->doneCurrent(); }
};
}  // namespace

void TOpenGLPreviewEngine::Prepare() {
  // First the programs, drawn once; on a later pulse still before the first picture, its
  // textures and the back buffer. A picture already there is drawn at once instead.
  if (FGL && FGL->primed) return;
  const bool programs = !FGL;
  if (!MakeCurrent()) return;
  TDoneCurrent done{FContext.get()};
  if (programs) {
    FGL->DrawBlank();
    return;
  }
  FGL->primed = true;
  if (FSurface && FBackWidth > 0 && FBackHeight > 0) {
    // The window's back buffer written once, unseen until the first picture is presented.
    QOpenGLExtraFunctions* f = FGL->f;
    f->glBindFramebuffer(GL_FRAMEBUFFER, FContext->defaultFramebufferObject());
    f->glViewport(0, 0, FBackWidth, FBackHeight);
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glFinish();
  }
  if (const IMultimediaStreamPtr stream = playback_stream())
    FGL->Reserve(stream->vid_width(), stream->vid_height(), PixelFormatFromAv(stream->vid_pixel_format()));
}

bool TOpenGLPreviewEngine::Draw(TThreadSafeImageHolder& holder) {
  const int W = FBackWidth, H = FBackHeight;
  // A start held for its first picture waits until the window is on the screen (or for the
  // hold's limit): drawn into a window not shown yet, the picture would be counted, and the
  // clock and the sound started, before anyone sees it, which the next draw only presents.
  if (FSurface && !FSurface->Exposed() && FPreviewWindow.StartHeld()) return false;
  if (W <= 0 || H <= 0 || !MakeCurrent()) return false;
  TDoneCurrent done{FContext.get()};
  TGL& gl = *FGL;
  QOpenGLExtraFunctions* f = gl.f;

  const TZelPictureBase picture = holder.RenderPicture();
  if (picture.is_empty()) return false;
  // The processing hook may hand over a picture of a format the stream did not have: it goes
  // through the colour converter like the packed formats.
  const TShaderFormat other{picture.pixel_format, SI_CONVERTED, {}};
  const TShaderFormat* sf = ShaderFormat(picture.pixel_format);
  if (!sf) sf = &other;

  // On screen the picture is composed in the window's back buffer itself; off screen in a
  // frame buffer of the display size.
  GLuint target = 0;
  if (FSurface) {
    target = FContext->defaultFramebufferObject();
  } else {
    if (!gl.fbo || gl.fbo_width != W || gl.fbo_height != H) {
      if (!gl.fbo) {
        f->glGenFramebuffers(1, &gl.fbo);
        f->glGenTextures(1, &gl.fbo_texture);
      }
      f->glBindTexture(GL_TEXTURE_2D, gl.fbo_texture);
      f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      f->glBindFramebuffer(GL_FRAMEBUFFER, gl.fbo);
      f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl.fbo_texture, 0);
      if (f->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
      gl.fbo_width = W, gl.fbo_height = H;
    }
    target = gl.fbo;
  }

  // The planes.
  const TZelPictureBase* src = &picture;
  const TShaderFormat* input = sf;
  if (sf->input == SI_CONVERTED) {
    if (!gl.converter || gl.converter->src_pix != picture.pixel_format) {
      gl.converter = TColorConverters::Converter(picture.pixel_format, PFMT_BGRA32);
      if (!gl.converter || !gl.converter->Ready()) {
        gl.converter.reset();
        return false;
      }
    }
    if (gl.converted.width() != picture.width || gl.converted.height() != picture.height)
      gl.converted.alloc(picture.width, picture.height, PFMT_BGRA32, false, false);
    gl.converter->Convert(picture, gl.converted.FPicture, 0, picture.height);
    src = &gl.converted.FPicture;
    input = &BgraFormat();
  }
  if (input->input == SI_PLANAR) {
    const TPixelFormatInformation& info = src->infos();
    const int xs = info.x_chroma_shift, ys = info.y_chroma_shift;
    f->glActiveTexture(GL_TEXTURE0);
    gl.Upload(gl.planes[0], src->width, src->height, false, src->data[0], src->linesize[0]);
    f->glActiveTexture(GL_TEXTURE1);
    gl.UploadChroma((src->width + (1 << xs) - 1) >> xs, (src->height + (1 << ys) - 1) >> ys, src->data[1],
                    src->linesize[1], src->data[2], src->linesize[2]);
    // The software conversion's model: limited range is stretched to full range on screen.
    // In 0..255 units, with U' and V' centred on 128: R = s (Y - o) + cR V',
    // G = s (Y - o) - cGU U' - cGV V', B = s (Y - o) + cB U'; the shader's planes are 0..1.
    const bool full = info.color_space == CS_YUVJ;
    const TYUVToRGBCoefficients& k = YUVToRGBCoefficients[full ? 1 : 0][YUVSTD_SMPTE_170M];
    const float s = full ? 1.0f : 255.0f / 219.0f, so = full ? 0.0f : s * 16.0f;
    const GLfloat m[9] = {s, s, s, 0, -k.cGU, k.cB, k.cR, -k.cGV, 0};  // columns: Y, U, V
    const GLfloat o[3] = {(-so - 128 * k.cR) / 255, (-so + 128 * (k.cGU + k.cGV)) / 255,
                          (-so - 128 * k.cB) / 255};
    f->glUseProgram(gl.yuv_program);
    f->glUniformMatrix3fv(gl.u_matrix, 1, GL_FALSE, m);
    f->glUniform3fv(gl.u_offset, 1, o);
  } else {
    f->glActiveTexture(GL_TEXTURE0);
    gl.Upload(gl.planes[0], src->width, src->height, true, src->data[0], src->linesize[0]);
    gl.UsePacked(input->bytes, 1.0f);
  }
  f->glBindFramebuffer(GL_FRAMEBUFFER, target);
  f->glViewport(0, 0, W, H);

  // Placed as the software engine places it.
  TBaseZelPreviewWindow& w = FPreviewWindow;
  TRect source = picture.BoundsRect(), view;
  AlignScaleRect(source, TRect{0, 0, W, H}, w.video_scale(), holder.display_aspect_ratio(), w.video_align(),
                 w.video_left(), w.video_top(), view);
  FViewLeft = view.Left, FViewTop = view.Top, FViewRight = view.Right, FViewBottom = view.Bottom;

  f->glDisable(GL_BLEND);
  const TColor pad = ColorToRGB(w.pad_color());  // R in the low byte
  f->glClearColor((pad & 0xFF) / 255.0f, ((pad >> 8) & 0xFF) / 255.0f, ((pad >> 16) & 0xFF) / 255.0f, 1.0f);
  f->glClear(GL_COLOR_BUFFER_BIT);
  if (!view.IsEmpty() && !source.IsEmpty()) gl.Quad(view, W, H, source, picture.width, picture.height);
  DrawSubstreams(holder, view);

  if (FOnFrame) {
    if (FReadBack.width() != W || FReadBack.height() != H) FReadBack.alloc(W, H, PFMT_BGRA32, false, true);
    TZelPictureBase& rb = FReadBack.FPicture;
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    f->glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rb.data[0]);
    // Bottom-up RGBA to top-down BGRA.
    std::vector<uint8_t> row(size_t(W) * 4);
    for (int y = 0; y < H / 2; ++y) {
      uint8_t* a = rb.data[0] + size_t(y) * rb.linesize[0];
      uint8_t* b = rb.data[0] + size_t(H - 1 - y) * rb.linesize[0];
      std::memcpy(row.data(), a, row.size());
      std::memcpy(a, b, row.size());
      std::memcpy(b, row.data(), row.size());
    }
    for (int y = 0; y < H; ++y) {
      uint8_t* p = rb.data[0] + size_t(y) * rb.linesize[0];
      for (int x = 0; x < W; ++x) std::swap(p[4 * x], p[4 * x + 2]);
    }
    FOnFrame(rb);
  }

  if (FSurface && FSurface->Exposed()) FContext->swapBuffers(FSurface);
  gl.primed = true;
  holder.MarkDrawn();
  return true;
}

void TOpenGLPreviewEngine::DrawSubstreams(const TThreadSafeImageHolder& holder, const TRect& view) {
  TGL& gl = *FGL;
  QOpenGLExtraFunctions* f = gl.f;
  const int W = FBackWidth, H = FBackHeight;
  gl.UsePacked(BgraFormat().bytes, 1.0f);
  f->glActiveTexture(GL_TEXTURE0);
  f->glEnable(GL_BLEND);
  int count = 0;

  // The subtitle, premultiplied, stretched over the video as the software engine draws it.
  const std::shared_ptr<ISubtitleHolder> stt = FPreviewWindow.GetCurrentSubtitle();
  FDrawnSubtitle = stt;
  bool changed = false;
  if (stt && !view.IsEmpty() &&
      stt->Pre_renderD3D(TSubtitleSource{holder.width(), holder.height(), holder.display_aspect_ratio()},
                         holder.source_ts(), changed)) {
    const int sw = stt->renderbuf_width(), sh = stt->renderbuf_height();
    if (sw > 0 && sh > 0) {
      if (changed || stt->UID() != gl.subtitle_uid) {
        gl.scratch.assign(size_t(sw) * sh * 4, 0);
        if (stt->build_surface(gl.scratch.data(), sw * 4, false)) {
          gl.Upload(gl.subtitle, sw, sh, true, gl.scratch.data(), sw * 4);
          gl.subtitle_uid = stt->UID();
        } else {
          gl.subtitle_uid = -1;
        }
      }
      if (gl.subtitle_uid == stt->UID()) {
        f->glBindTexture(GL_TEXTURE_2D, gl.subtitle.name);
        f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        f->glUniform1f(gl.u_alpha, 1.0f);
        gl.Quad(view, W, H, TRect{0, 0, sw, sh}, sw, sh);
        ++count;
      }
    }
  }

  // The layers shown while playing, straight alpha times their master alpha.
  f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  for (const TZelPreviewLayerPtr& layer : FPreviewWindow.layers().Items()) {
    if (count >= kMaxSubstreams) break;
    TLayerInformation info;
    info.viewport = TRect{0, 0, W, H};
    info.video = view;
    if (!layer->GetInformations(info) || !info.show_when_running || info.width <= 0 || info.height <= 0)
      continue;
    if (info.position.IsEmpty() || info.source.IsEmpty()) continue;
    auto storage = std::dynamic_pointer_cast<TLayerTexture>(layer->Layer_storage());
    const bool stale = !storage || storage->context != gl.serial;
    if (stale || info.image_changed) {
      gl.scratch.assign(size_t(info.width) * info.height * 4, 0);
      if (!layer->RenderToTexture(gl.scratch.data(), info.width * 4, PFMT_BGRA32)) continue;
      if (stale) {
        storage = std::make_shared<TLayerTexture>();
        storage->context = gl.serial;
        layer->SetLayer_storage(storage);
      }
      gl.Upload(storage->texture, info.width, info.height, true, gl.scratch.data(), info.width * 4);
    }
    f->glBindTexture(GL_TEXTURE_2D, storage->texture.name);
    f->glUniform1f(gl.u_alpha, info.master_alpha / 255.0f);
    gl.Quad(info.position, W, H, info.source, info.width, info.height);
    ++count;
  }
  f->glDisable(GL_BLEND);
}

TVideoEngine ChooseVideoEngine(TBaseZelPreviewWindow& window, const IMultimediaStreamPtr& stream) {
  window.Setvideo_engine(VIDEO_ENGINE_OPENGL);
  if (window.EngineAcceptsStream(ekVideo, stream)) return VIDEO_ENGINE_OPENGL;
  const auto* gl = dynamic_cast<const TOpenGLPreviewEngine*>(&window.VideoEngine());
  const std::string why = gl ? gl->Refusal(stream) : std::string("no OpenGL engine is installed");
  AddLogFormatted(LK_WARNING, "OpenGL video engine not used: %s; the software engine plays the video", {why});
  window.Setvideo_engine(VIDEO_ENGINE_GDI);
  return VIDEO_ENGINE_GDI;
}

}  // namespace zel
