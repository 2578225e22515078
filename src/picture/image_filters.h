#pragma once
// The picture filters and the picture chain on the filter framework: a chain class with its
// own pool of filter classes, the picture filter base with its processing steps, the copy,
// crop, pad, pixel-format, scale, rotate, deinterlace and equaliser filters, and the player's
// chain (pixel format, deinterlace, rotation, equaliser) that runs over every decoded picture.
//
// Threads: settings are written from the user-interface thread while the engine's post thread
// processes; each property writer and each processing step hold the filter's own lock, and the
// chain holds its list lock while it runs the filters. A failing filter returns prError (and
// logs why); nothing is raised into the processing thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/filter_base.h"
#include "picture/color_converters.h"
#include "picture/plane_procs.h"
#include "picture/zel_picture_base.h"
#include "picture/zel_scaler.h"

namespace zel {

ZEL_PUBLISHED_ENUM(EPixelFormat, PFMT_NONE, PFMT_YUV420P, PFMT_YUV422P, PFMT_YUV444P, PFMT_YUV410P,
                   PFMT_YUV411P, PFMT_YUV440P, PFMT_NV12, PFMT_NV21, PFMT_YUYV422, PFMT_UYVY422,
                   PFMT_UYYVYY411, PFMT_AYUV, PFMT_YUV420P9BE, PFMT_YUV420P9LE, PFMT_YUV420P10BE,
                   PFMT_YUV420P10LE, PFMT_YUV420P16BE, PFMT_YUV420P16LE, PFMT_YUV422P9BE, PFMT_YUV422P9LE,
                   PFMT_YUV422P10BE, PFMT_YUV422P10LE, PFMT_YUV422P16BE, PFMT_YUV422P16LE, PFMT_YUV444P9BE,
                   PFMT_YUV444P9LE, PFMT_YUV444P10BE, PFMT_YUV444P10LE, PFMT_YUV444P16BE, PFMT_YUV444P16LE,
                   PFMT_YUVJ420P, PFMT_YUVJ422P, PFMT_YUVJ444P, PFMT_YUVJ411P, PFMT_YUVJ440P,
                   PFMT_YUVJ422P16BE, PFMT_YUVJ422P16LE, PFMT_YUVJ411P16BE, PFMT_YUVJ411P16LE, PFMT_RGB4,
                   PFMT_BGR4, PFMT_RGB4_BYTE, PFMT_BGR4_BYTE, PFMT_RGB8, PFMT_BGR8, PFMT_RGB555BE,
                   PFMT_RGB555LE, PFMT_BGR555BE, PFMT_BGR555LE, PFMT_RGB565BE, PFMT_RGB565LE, PFMT_BGR565BE,
                   PFMT_BGR565LE, PFMT_ARGB444BE, PFMT_ARGB444LE, PFMT_ABGR444BE, PFMT_ABGR444LE, PFMT_RGB24,
                   PFMT_BGR24, PFMT_GBRP, PFMT_ARGB32, PFMT_ABGR32, PFMT_RGBA32, PFMT_BGRA32, PFMT_RGB48BE,
                   PFMT_RGB48LE, PFMT_BGR48BE, PFMT_BGR48LE, PFMT_ARGB64BE, PFMT_ARGB64LE, PFMT_RGBA64BE,
                   PFMT_RGBA64LE, PFMT_BGRA64BE, PFMT_BGRA64LE, PFMT_MONOWHITE, PFMT_MONOBLACK, PFMT_GRAY8,
                   PFMT_GRAY8A, PFMT_GRAY16BE, PFMT_GRAY16LE, PFMT_PAL2, PFMT_PAL4, PFMT_PAL8, PFMT_YUVPAL2,
                   PFMT_YUVPAL4, PFMT_YUVPAL8, PFMT_DXVA2_VLD, PFMT_HW)
ZEL_PUBLISHED_ENUM(EImageRotation, ROTATE_NONE, ROTATE_LEFT, ROTATE_HALF, ROTATE_RIGHT)
ZEL_PUBLISHED_ENUM(EDeinterlace, DEINTERLACE_NONE, DEINTERLACE_FFMEG, DEINTERLACE_LINEAR, DEINTERLACE_CUBIC,
                   DEINTERLACE_L5, DEINTERLACE_MEDIAN)

enum EImgPaddingMethod : int32_t { IPM_AUTO, IPM_STRETCH, IPM_LETTERBOX, IPM_PANSCAN, IPM_USER };
ZEL_PUBLISHED_ENUM(EImgPaddingMethod, IPM_AUTO, IPM_STRETCH, IPM_LETTERBOX, IPM_PANSCAN, IPM_USER)

// The image filter classes, registered in this order on first use: copy, crop, pad, pixel
// format, scale, rotate, deinterlace, equaliser.
Tfilter_pool& ImageFilterPool();

class Timage_filter_base : public Tfilter_base {
  ZEL_PERSISTENT(Timage_filter_base, Tfilter_base)

  Timage_filter_base() = default;
  ~Timage_filter_base() override;

  // Prepares for the input (rebuilding what its size, format or the settings need).
  virtual Efilter_result configure(TZelPictureBase& img, void* extradata);
  // Produces Fimg_out from the input.
  virtual Efilter_result run(TZelPictureBase& img, void* extradata);
  // Under the filter's lock: configure, then run; on prOk img becomes a view of the filter's
  // output (valid until the filter's next step), so img_io should itself be a view. Counts
  // the result; a disabled filter returns prDisabled uncounted.
  virtual Efilter_result process(TZelPictureBase& img_io, void* extradata);
  void UnInit() override;

  // The filter's own output picture (owned).
  const TZelPictureBase& output() const { return Fimg_out; }

 protected:
  // Re-prepares the output when the input's size or format, or the output size the settings
  // give, changed: Fimg_out is allocated at (w, h) in fmt with an alpha plane when the input
  // has one. prError when the allocation fails.
  Efilter_result Reprepare(const TZelPictureBase& img, int w, int h, EPixelFormat fmt, bool& rebuilt);

  TZelPictureBase Fimg_in;   // the last input's description (a view; only its geometry is used)
  TZelPictureBase Fimg_out;  // the filter's output, owned
};

class Timage_filter_Chain : public Tfilter_chain {
  ZEL_PERSISTENT(Timage_filter_Chain, Tfilter_chain)

  Tfilter_pool* pool() const override { return &ImageFilterPool(); }
  // result := a view of img_in, then each filter in order processes result; prError ends the
  // chain (result then describes the last picture produced before it). Returns the last
  // filter's result (prOk for an empty chain).
  virtual Efilter_result process(const TZelPictureBase& img_in, void* extradata, TZelPictureBase& result);
};

class Tcopy_filter : public Timage_filter_base {
  ZEL_PERSISTENT(Tcopy_filter, Timage_filter_base)
};

class Tpixelformat_filter : public Timage_filter_base {
  ZEL_PERSISTENT(Tpixelformat_filter, Timage_filter_base)
  static void Publish(TPublisher<Tpixelformat_filter>& p) {
    p.Prop("fmt", &Tpixelformat_filter::Ffmt, &Tpixelformat_filter::Setfmt, PFMT_YUV420P);
  }
  Efilter_result configure(TZelPictureBase& img, void* extradata) override;
  Efilter_result run(TZelPictureBase& img, void* extradata) override;
  void UnInit() override;
  void Setfmt(EPixelFormat v);
  EPixelFormat Getfmt() const { return Ffmt; }

 private:
  EPixelFormat Ffmt = PFMT_YUV420P;
  std::unique_ptr<TColorConverterBase> FConverter;
  std::unique_ptr<TZelScaler> FScaler;  // pairs without an own converter
  int FSourceAvFormat = -1;             // FFmpeg's number of a PFMT_NONE source, -1 otherwise
};

class Tcrop_filter : public Timage_filter_base {
  ZEL_PERSISTENT(Tcrop_filter, Timage_filter_base)
  static void Publish(TPublisher<Tcrop_filter>& p) {
    p.Prop("left", &Tcrop_filter::Fleft, &Tcrop_filter::Setleft, 0)
        .Prop("top", &Tcrop_filter::Ftop, &Tcrop_filter::Settop, 0)
        .Prop("right", &Tcrop_filter::Fright, &Tcrop_filter::Setright, 0)
        .Prop("bottom", &Tcrop_filter::Fbottom, &Tcrop_filter::Setbottom, 0);
  }
  Efilter_result configure(TZelPictureBase& img, void* extradata) override;
  Efilter_result run(TZelPictureBase& img, void* extradata) override;
  void Setleft(int32_t v);
  void Settop(int32_t v);
  void Setright(int32_t v);
  void Setbottom(int32_t v);

 protected:
  // Margins rounded up to whole chroma blocks of fmt.
  TRect RoundedMargins(const TZelPictureBase& img) const;
  int32_t Fleft = 0, Ftop = 0, Fright = 0, Fbottom = 0;  // pixels
  TRect FRounded;  // margins of the last configure (Left, Top, Right, Bottom)
};

class Tpad_filter : public Tcrop_filter {
  ZEL_PERSISTENT(Tpad_filter, Tcrop_filter)
  static void Publish(TPublisher<Tpad_filter>& p) {
    p.Prop("color", &Tpad_filter::Fcolor, &Tpad_filter::Setcolor, 0u);
  }
  Efilter_result configure(TZelPictureBase& img, void* extradata) override;
  Efilter_result run(TZelPictureBase& img, void* extradata) override;
  void Setcolor(uint32_t v);

 private:
  uint32_t Fcolor = 0;  // 0xAARRGGBB
  bool FColorChanged = true;
};

class Tscale_filter : public Timage_filter_base {
  ZEL_PERSISTENT(Tscale_filter, Timage_filter_base)
  static void Publish(TPublisher<Tscale_filter>& p) {
    using T = Tscale_filter;
    p.Prop("width", &T::Fwidth, &T::Setwidth, 0)
        .Prop("height", &T::Fheight, &T::Setheight, 0)
        .Prop("interpolation", &T::Finterpolation, &T::Setinterpolation, std::string())
        .Prop("padding_method", &T::Fpadding_method, &T::Setpadding_method, IPM_AUTO)
        .Prop("crop_left", &T::Fcrop_left, &T::Setcrop_left, 0)
        .Prop("crop_top", &T::Fcrop_top, &T::Setcrop_top, 0)
        .Prop("crop_right", &T::Fcrop_right, &T::Setcrop_right, 0)
        .Prop("crop_bottom", &T::Fcrop_bottom, &T::Setcrop_bottom, 0)
        .Prop("pad_left", &T::Fpad_left, &T::Setpad_left, 0)
        .Prop("pad_top", &T::Fpad_top, &T::Setpad_top, 0)
        .Prop("pad_right", &T::Fpad_right, &T::Setpad_right, 0)
        .Prop("pad_bottom", &T::Fpad_bottom, &T::Setpad_bottom, 0)
        .Prop("pad_color", &T::Fpad_color, &T::Setpad_color, 0u);
  }
  Efilter_result configure(TZelPictureBase& img, void* extradata) override;
  Efilter_result run(TZelPictureBase& img, void* extradata) override;
  void UnInit() override;
  void Reset() override;

  void Setwidth(int32_t v) { WriteSetting(Fwidth, v); }
  void Setheight(int32_t v) { WriteSetting(Fheight, v); }
  // Stored in lower case.
  void Setinterpolation(std::string v);
  void Setpadding_method(EImgPaddingMethod v) { WriteSetting(Fpadding_method, v); }
  void Setcrop_left(int32_t v) { WriteSetting(Fcrop_left, v); }
  void Setcrop_top(int32_t v) { WriteSetting(Fcrop_top, v); }
  void Setcrop_right(int32_t v) { WriteSetting(Fcrop_right, v); }
  void Setcrop_bottom(int32_t v) { WriteSetting(Fcrop_bottom, v); }
  void Setpad_left(int32_t v) { WriteSetting(Fpad_left, v); }
  void Setpad_top(int32_t v) { WriteSetting(Fpad_top, v); }
  void Setpad_right(int32_t v) { WriteSetting(Fpad_right, v); }
  void Setpad_bottom(int32_t v) { WriteSetting(Fpad_bottom, v); }
  void Setpad_color(uint32_t v) { WriteSetting(Fpad_color, v); }
  // The scaler the interpolation name selects ("box" .. "sinsh"; anything else fast linear).
  static EScaler ScalerOfName(const std::string& name);
  EScaler scaler_in_use() const;

 private:
  int32_t Fwidth = 0, Fheight = 0;  // output size, pixels
  std::string Finterpolation;
  EImgPaddingMethod Fpadding_method = IPM_AUTO;  // stored and written, not used
  int32_t Fcrop_left = 0, Fcrop_top = 0, Fcrop_right = 0, Fcrop_bottom = 0;
  int32_t Fpad_left = 0, Fpad_top = 0, Fpad_right = 0, Fpad_bottom = 0;
  uint32_t Fpad_color = 0;  // 0xAARRGGBB
  TRect Fin_rect, Fout_rect;
  std::unique_ptr<TZelScaler> FScaler;
  double Faspect_mod = 1.0;
};

class Trotate_filter : public Timage_filter_base {
  ZEL_PERSISTENT(Trotate_filter, Timage_filter_base)
  static void Publish(TPublisher<Trotate_filter>& p) {
    p.Prop("rotation", &Trotate_filter::Frotation, &Trotate_filter::Setrotation, ROTATE_NONE);
  }
  Efilter_result configure(TZelPictureBase& img, void* extradata) override;
  Efilter_result run(TZelPictureBase& img, void* extradata) override;
  void Setrotation(EImageRotation v);

 private:
  EImageRotation Frotation = ROTATE_NONE;
};

class Tdeinterlace_filter : public Timage_filter_base {
  ZEL_PERSISTENT(Tdeinterlace_filter, Timage_filter_base)
  static void Publish(TPublisher<Tdeinterlace_filter>& p) {
    p.Prop("mode", &Tdeinterlace_filter::Fmode, &Tdeinterlace_filter::Setmode, DEINTERLACE_FFMEG);
  }
  // extradata, when given, is the decoded AVFrame of the picture.
  Efilter_result configure(TZelPictureBase& img, void* extradata) override;
  Efilter_result run(TZelPictureBase& img, void* extradata) override;
  void Setmode(EDeinterlace v) { WriteSetting(Fmode, v); }

 private:
  EDeinterlace Fmode = DEINTERLACE_FFMEG;
  bool Finterlaced = false;
};

// One plane's mapping table.
struct TEqualizerTable {
  std::array<uint8_t, 256> lut{};
  bool bypass = true;
  bool lut_valid = false;
  double c = 1, b = 0, g = 1, w = 1;  // contrast, brightness, gamma, gamma weight
  void Build();
};

class Tequalizer_filter : public Timage_filter_base {
  ZEL_PERSISTENT(Tequalizer_filter, Timage_filter_base)
  static void Publish(TPublisher<Tequalizer_filter>& p) {
    using T = Tequalizer_filter;
    p.Prop("contrast", &T::Fcontrast, &T::Setcontrast, 1.0)
        .Prop("brightness", &T::Fbrightness, &T::Setbrightness, 0.0)
        .Prop("saturation", &T::Fsaturation, &T::Setsaturation, 1.0)
        .Prop("gamma", &T::Fgamma, &T::Setgamma, 1.0)
        .Prop("gamma_weight", &T::Fgamma_weight, &T::Setgamma_weight, 1.0)
        .Prop("red_gamma", &T::Fred_gamma, &T::Setred_gamma, 1.0)
        .Prop("green_gamma", &T::Fgreen_gamma, &T::Setgreen_gamma, 1.0)
        .Prop("blue_gamma", &T::Fblue_gamma, &T::Setblue_gamma, 1.0);
  }
  Tequalizer_filter() { set_defaults(); }
  Efilter_result configure(TZelPictureBase& img, void* extradata) override;
  Efilter_result run(TZelPictureBase& img, void* extradata) override;
  void set_defaults();

  void Setcontrast(double v);
  void Setbrightness(double v);
  void Setsaturation(double v);
  void Setgamma(double v);
  void Setgamma_weight(double v);
  void Setred_gamma(double v);
  void Setgreen_gamma(double v);
  void Setblue_gamma(double v);
  // A copy of a plane's table (0 Y, 1 U, 2 V), built when not valid.
  TEqualizerTable table(int plane);

 private:
  void UpdateTables();
  double Fcontrast = 1, Fbrightness = 0, Fsaturation = 1, Fgamma = 1, Fgamma_weight = 1, Fred_gamma = 1,
         Fgreen_gamma = 1, Fblue_gamma = 1;
  std::array<TEqualizerTable, 3> Fparam;  // planes Y, U, V
};

// The player's picture chain: pixel format (configured by the player, left out of the
// configuration text), deinterlace, rotate, equaliser.
class TZidoreDeImageFilter : public Timage_filter_Chain {
  ZEL_PERSISTENT(TZidoreDeImageFilter, Timage_filter_Chain)
  TZidoreDeImageFilter();
  Tequalizer_filter* equalize() const { return Fequalize; }
  Tpixelformat_filter* yuvconvert() const { return Fyuvconvert; }
  Tdeinterlace_filter* deinterlace() const { return Fdeinterlace; }
  Trotate_filter* rotate() const { return Frotate; }

 private:
  Tpixelformat_filter* Fyuvconvert = nullptr;  // owned by the chain
  Tdeinterlace_filter* Fdeinterlace = nullptr;
  Trotate_filter* Frotate = nullptr;
  Tequalizer_filter* Fequalize = nullptr;
};

}  // namespace zel
