/*
 * Holds the state copy and the progress path shared by the discriminators: DoProgress hands the
 * numbers to the derived class, which can pass them to PostStructureProgress.
 */
#include "bluray/v2_base_discriminator.h"

#include <memory>

#include "bluray/hd_structure.h"
#include "foundation/message_poster.h"

namespace zel {

void TV2BaseDiscriminator::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TV2BaseDiscriminator*>(&dest);
  if (!d) {
    TPersistent::AssignTo(dest);
    return;
  }
  // FOnProgress is not copied, so the destination keeps its own handler.
  d->FErrorCode = FErrorCode;
  d->FProgressTarget = FProgressTarget;
  d->FIsCheckSubtitles = FIsCheckSubtitles;
  d->FisProtected = FisProtected;
  d->FIsRipperMode = FIsRipperMode;
  d->FName = FName;
  d->FResultType = FResultType;
  d->FSrcModelPath = FSrcModelPath;
}

void TV2BaseDiscriminator::DoProgress(int32_t state, int32_t step, int32_t total, const std::string& text,
                                      const std::string& eventText, uint8_t type, bool notify) {
  PostProgressMessage(state, step, total, text, type);
  if (notify && FOnProgress) FOnProgress(*this, state, step, total, eventText);
}

void TV2BaseDiscriminator::PostStructureProgress(int32_t state, int32_t step, int32_t total,
                                                 const std::string& text, uint8_t type) const {
  if (!FProgressTarget.Poster) return;
  auto record = std::make_shared<rStructureProgressMessage>();
  record->type = type;
  // One more than the byte count: "main" gives 5.
  record->textLength = static_cast<int32_t>(text.size()) + 1;
  record->text = text;
  record->state = state;
  record->step = step;
  record->total = total;
  FProgressTarget.Poster->Post(WM_STRUCTURE_PROGRESS, 0, 0,
                               std::shared_ptr<const rStructureProgressMessage>(std::move(record)));
  // The pump runs after the post, so the message is already queued; calling an empty std::function
  // would throw, hence the test.
  if (FProgressTarget.Pump) FProgressTarget.Pump();
}

}  // namespace zel
