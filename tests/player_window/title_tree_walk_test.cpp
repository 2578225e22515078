// The walk over a disc's title tree: next and previous titles past lists and grouping dummies,
// and the first title, on a small disc model made here.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "player/playlist/title_tree_model.h"
#include "player/playlist/title_tree_walk.h"

namespace zel {
namespace {

struct TNode {
  std::string text;
  bool playable = false;  // a title that is no grouping dummy
  TNode* parent = nullptr;
  std::vector<std::unique_ptr<TNode>> children;
  TNode& Add(std::string t, bool play) {
    children.push_back(std::make_unique<TNode>());
    TNode& n = *children.back();
    n.text = std::move(t);
    n.playable = play;
    n.parent = this;
    return n;
  }
  int Row() const {
    if (!parent) return 0;
    for (size_t i = 0; i < parent->children.size(); ++i)
      if (parent->children[i].get() == this) return int(i);
    return -1;
  }
};

// A disc: its node at the root, lists below it, titles and their parts below those.
class TDiscModel : public TTitleTreeModel {
 public:
  TNode root;  // invisible; its one child is the disc
  TNode* At(const QModelIndex& i) const {
    return i.isValid() ? static_cast<TNode*>(i.internalPointer()) : nullptr;
  }
  QModelIndex Find(const std::string& text, const QModelIndex& from = {}) const {
    for (int r = 0; r < rowCount(from); ++r) {
      const QModelIndex i = index(r, 0, from);
      if (At(i)->text == text) return i;
      if (QModelIndex found = Find(text, i); found.isValid()) return found;
    }
    return {};
  }
  bool IsPlayable(const QModelIndex& n) const override { return n.isValid() && At(n)->playable; }
  void SetPlayingNode(const QModelIndex&) override {}
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    const TNode* p = parent.isValid() ? At(parent) : &root;
    if (row < 0 || row >= int(p->children.size()) || column < 0 || column >= colCount) return {};
    return createIndex(row, column, p->children[size_t(row)].get());
  }
  QModelIndex parent(const QModelIndex& child) const override {
    TNode* p = child.isValid() ? At(child)->parent : nullptr;
    return !p || p == &root ? QModelIndex() : createIndex(p->Row(), 0, p);
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    if (parent.isValid() && parent.column() != 0) return 0;
    return int((parent.isValid() ? At(parent) : &root)->children.size());
  }
  int columnCount(const QModelIndex& = {}) const override { return colCount; }
  QVariant data(const QModelIndex& i, int role) const override {
    return role == Qt::DisplayRole && i.isValid() ? QVariant(QString::fromStdString(At(i)->text))
                                                  : QVariant();
  }
};

std::string Text(const TDiscModel& m, const QModelIndex& i) {
  return i.isValid() ? m.At(i)->text : "none";
}

TEST(TitleTreeWalk, NextAndPreviousPassListsAndDummiesAndStopAtTheDiscsEnd) {
  TDiscModel m;
  TNode& disc = m.root.Add("disc", false);
  TNode& mains = disc.Add("main features", false);
  mains.Add("film", true);
  mains.Add("dummy", false);  // a grouping entry without parts
  TNode& versions = mains.Add("versions", false);
  versions.Add("cut 1", true);
  versions.Add("cut 2", true);
  TNode& bonuses = disc.Add("bonuses", false);
  bonuses.Add("bonus", true);
  bonuses.Add("trailer", true);

  struct {
    const char* from;
    const char* next;
    const char* previous;
  } const cases[] = {
      {"film", "cut 1", "none"},      // past the dummy and into the grouping entry
      {"cut 1", "cut 2", "dummy"},    // back to the parent's sibling: dummies count here
      {"cut 2", "bonus", "cut 1"},    // across lists
      {"bonus", "trailer", "cut 2"},  // back: the deepest last node of the list before
      {"trailer", "none", "bonus"},   // the end of the disc
      {"dummy", "cut 1", "film"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const QModelIndex from = m.Find(c.from);
    ASSERT_TRUE(from.isValid());
    EXPECT_EQ(Text(m, NextPlayableTitle(m, from)), c.next);
    EXPECT_EQ(Text(m, PreviousTitle(from)), c.previous);
  }
  EXPECT_EQ(NodeLevel(m.Find("disc")), 0);
  EXPECT_EQ(NodeLevel(m.Find("cut 2")), 3);
  EXPECT_EQ(NodeLevel({}), -1);
  // The walk itself visits the lists and the dummy.
  EXPECT_EQ(Text(m, NextNodeInTree(m.Find("film"))), "dummy");
  EXPECT_EQ(Text(m, NextNodeInTree(m.Find("cut 2"))), "bonuses");
  EXPECT_EQ(Text(m, NextNodeInTree(m.Find("disc"))), "main features");
  EXPECT_EQ(Text(m, DeepestLastChild(m.Find("disc"))), "trailer");
}

TEST(TitleTreeWalk, TheFirstTitleOfAGroupingDummyIsItsFirstPart) {
  TDiscModel m;
  TNode& mains = m.root.Add("disc", false).Add("main features", false);
  TNode& group = mains.Add("episodes", false);
  group.Add("episode 1", true);
  group.Add("episode 2", true);
  mains.Add("film", true);
  EXPECT_EQ(Text(m, FirstPlayableTitle(m)), "episode 1");

  TDiscModel empty;
  empty.root.Add("disc", false).Add("main features", false);
  EXPECT_FALSE(FirstPlayableTitle(empty).isValid());
}

}  // namespace
}  // namespace zel
