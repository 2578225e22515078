#pragma once
// Pins on the track bar ("marks", such as chapter points) and their collection with the five
// pin pictures. Each mark owns a TRefStorage where other code attaches its objects; a changed
// position or name is announced there and to the slider. User-interface thread only.

#include <QIcon>
#include <memory>
#include <string>

#include "foundation/ref_storage.h"
#include "foundation/selectable_collection.h"

namespace zel {

class TZelTrackBarMarkCollection;

class TZelTrackBarMark : public TSelectableCollectionItem {
  ZEL_PERSISTENT(TZelTrackBarMark, TSelectableCollectionItem)
  static void Publish(TPublisher<TZelTrackBarMark>& p);

  TZelTrackBarMark();
  ~TZelTrackBarMark() override;

  double Position() const { return FPosition; }
  void SetPosition(double v);
  const std::string& Name() const { return FName; }
  void SetName(const std::string& v);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v);
  TRefStorage& ChapterData() const { return *FChapterData; }

  // The following / preceding mark; false when there is none.
  bool next(TZelTrackBarMark*& s) const;
  bool prev(TZelTrackBarMark*& s) const;

 protected:
  // Copies the position only: each mark keeps its own chapter registry.
  void AssignTo(TPersistent& dest) const override;

 private:
  friend class TZelTrackBarMarkCollection;
  void NotifyCollection();

  double FPosition = 0;
  std::unique_ptr<TRefStorage> FChapterData;  // owned
  bool FEnabled = true;
  std::string FName;
};

enum class EPinPicture { PinDisabled, PinEnabled, PinMove, PinHover, PinSelected };

class TZelTrackBarMarkCollection : public TGenericCollection<TZelTrackBarMark> {
 public:
  using Inherited = TGenericCollection<TZelTrackBarMark>;
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  static void Publish(TPublisher<TZelTrackBarMarkCollection>& p);

  explicit TZelTrackBarMarkCollection(TPersistent* owner = nullptr);

  // Set by the slider: called with the mark that changed (or is added or deleted).
  std::function<void(TZelTrackBarMark*)> FChangeEvent;

  bool BindCursor() const { return FBindCursor; }
  bool RestrictToAdjacent() const { return FRestrictToAdjacent; }
  bool Visible() const { return FVisible; }
  int Offset() const { return FOffset; }  // shift of the mark line from the slider's middle
  void SetBindCursor(bool v);
  void SetRestrictToAdjacent(bool v);
  void SetVisible(bool v);
  void SetOffset(int v);
  std::string DefaultMarkName = "Chapter";

  // The first mark at exactly iTime, or nullptr.
  TZelTrackBarMark* FindByTime(double iTime) const;
  // Ascending positions; equal positions keep their order.
  void Sort();
  // A pin picture; a picture whose artwork is missing is null and draws nothing.
  const QIcon& Picture(EPinPicture which) const;

 protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  void Changed(TZelTrackBarMark* mark) {
    if (FChangeEvent) FChangeEvent(mark);
  }
  friend class TZelTrackBarMark;

  QIcon FPictures[5];
  bool FBindCursor = false;
  bool FRestrictToAdjacent = false;
  bool FVisible = false;
  int FOffset = 0;
};

// Registers the library's artwork (pins, image-button pictures) with Qt's resource system.
void ZelWidgetResources();

}  // namespace zel
