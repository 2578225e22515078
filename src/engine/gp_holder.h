#pragma once
// The interface of every unit queued in a playback engine (a picture, an audio block, a
// subtitle picture). Each unit counts itself in its media's outstanding units until it has
// been output or dropped; a media whose decoding ended and whose outstanding count is 0 has
// finished playing.
//
// Threads: the flags are atomic; a holder is shared between the post thread that makes it,
// the pulse thread that picks it and the thread that outputs it.

#include <cstdint>
#include <memory>

#include "media/media_model.h"

namespace zel {

class IGpHolder {
 public:
  virtual ~IGpHolder() = default;
  virtual bool Rendered() const = 0;
  virtual double source_ts() const = 0;      // seconds on the stream's zero-based time line
  virtual double relative_ts() const = 0;    // seconds on the engine's presentation line
  virtual int64_t RenderTick() const = 0;    // nanoseconds of the pulse clock at the last output
  virtual uint32_t buffer_size() const = 0;  // bytes held
  virtual bool Cancel() const = 0;
  virtual IMultimediaFilePtr media() const = 0;
  virtual bool seq_first() const = 0;  // first unit after a format change
  // True marks the unit output (its media counts one outstanding unit less), false undoes it;
  // only a change counts.
  virtual void SetRendered(bool flag) = 0;
  virtual void Setsource_ts(double value) = 0;
  virtual void Setrelative_ts(double value) = 0;
  virtual void SetCancel(bool value) = 0;
};

using IGpHolderPtr = std::shared_ptr<IGpHolder>;

}  // namespace zel
