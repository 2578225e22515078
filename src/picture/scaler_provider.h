#pragma once
// The scaler's providers, one small interface over the three back ends a scaler can use: the
// system's own kernels (own_scaler_provider.cpp), swscale through the FFmpeg binding
// (swscale_scaler_provider.cpp) and the maker's scaler library (maker_scaler_provider.cpp).
// ChooseScalerProvider is the one place that picks among them.
//
// Threads: a provider is used by one thread at a time. The probes and the maker's library
// settings may be called from any thread; ReleaseMakerScaler only while no scaler of the
// maker's library exists.

#include <memory>
#include <string>

#include "foundation/rtl/string_list.h"
#include "picture/zel_picture_base.h"
#include "picture/zel_scaler.h"

namespace zel {

// What a provider is built for.
struct TScalerSetup {
  TZelPictureBase src, dst;             // geometry and formats (views; planes may be absent)
  int src_av = -1, dst_av = -1;         // FFmpeg pixel-format numbers of the two formats
  TRect src_rect, dst_rect;             // rectangles actually scaled, inside the pictures
  const TStringList* params = nullptr;  // kernel parameters; borrowed while the provider is made
};

class IScalerProvider {
 public:
  virtual ~IScalerProvider() = default;
  virtual EScalerProvider Kind() const = 0;
  // Scales the setup's source rectangle of src into its destination rectangle of dst; the
  // records have the setup's geometry and carry the planes. False when nothing was drawn.
  virtual bool Scale(const TZelPictureBase& src, const TZelPictureBase& dst) = 0;
};

// The planes of a picture from the top-left pixel of a rectangle, as the libraries take them
// (a record whose format has no row is taken from its corner).
struct TRectPlanes {
  TRectPlanes(const TZelPictureBase& p, const TRect& r);
  const uint8_t* cdata[4];
  uint8_t* data[4];
  int linesize[4];
};

// The provider for a scaler row, and the row actually used. A row whose library is missing
// gives way to its own alternative; a pair the own kernels cannot do goes to swscale with the
// nearest swscale kernel (in accurate rounding). provider is null when nothing can do the pair
// or the back end fails to build.
struct TScalerChoice {
  EScaler scaler;
  std::unique_ptr<IScalerProvider> provider;
  EScalerProvider kind;  // the back end chosen, even when it failed to build
  int sws_flags;         // flags given to swscale or the maker's library; 0 for the own kernels
};
TScalerChoice ChooseScalerProvider(EScaler asked, const TScalerSetup& setup);

// --- The own kernels (own_scaler_provider.cpp) ----------------------------------------------
// Whether the own converters and resampler handle the setup's pair.
bool OwnScalerCanDo(const TScalerSetup& setup);
// code: the own kernel code of the scaler row.
std::unique_ptr<IScalerProvider> CreateOwnScalerProvider(const TScalerSetup& setup, int code);

// --- swscale (swscale_scaler_provider.cpp) ---------------------------------------------------
// True when the FFmpeg binding has libswscale loaded with the entry points used.
bool SwscaleScalerAvailable();
// The probe: has the binding load libswscale when it is not loaded yet (the main routine loads
// FFmpeg without it), then answers as SwscaleScalerAvailable.
bool ProbeSwscaleScaler();
std::unique_ptr<IScalerProvider> CreateSwscaleScalerProvider(const TScalerSetup& setup, int flags);

// --- The maker's scaler library (maker_scaler_provider.cpp) ----------------------------------
// The library's file: a soname searched as dlopen searches, or a path. Default
// "libzelscaler.so.1". A new name takes effect at the next probe.
void SetMakerScalerLibrary(const std::string& file);
std::string MakerScalerLibrary();
// Loads the library on the first call after start or after ReleaseMakerScaler; true when it
// is loaded. A library without one of the entry points raises an assertion.
bool MakerScalerAvailable();
// Unloads the library; the next MakerScalerAvailable probes again.
void ReleaseMakerScaler();
std::unique_ptr<IScalerProvider> CreateMakerScalerProvider(const TScalerSetup& setup, int code);

}  // namespace zel
