#include "engine/fs/KWRFSObjectInfo.h"

#include <gtest/gtest.h>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRObjectRef.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;

// A medium that exists only in memory: enough to exercise the base class.
class MemoryObject : public KWRFSObjectInfo {
 public:
  MemoryObject(std::string name, KWRFSObjectInfo* parent, bool folder,
               std::vector<std::string>* log)
      : KWRFSObjectInfo(std::move(name), parent, kKWRFSObjectExists), folder_(folder), log_(log) {}

  std::vector<MemoryObject*> children;
  std::optional<tdm::Date> creation, modification;
  bool hardLink = false;
  KWRHardLinkIdentifier identifier;
  bool* destroyed = nullptr;
  tdm::Url url;
  bool special = false;

  void addHardLinkInfo() { _addHardLinkInfo(); }
  void refreshInfo() override {}
  tdm::Url copyURL() const override { return url; }
  bool isDirectory() const override { return folder_; }
  int getTypeID() const override { return 42; }
  std::optional<tdm::Date> copyCreationDate() override { return creation; }
  std::optional<tdm::Date> copyModificationDate() override { return modification; }
  bool isHardLink() override { return hardLink; }
  KWRHardLinkIdentifier hardLinkIdentifier() override { return identifier; }
  bool canUseSpecialCompareWith(KWRFSObjectInfo*) override { return special; }
  void getDirectoryContent(std::vector<KWRFSObjectInfo*>& out, bool, bool* got) override {
    for (auto* child : children) {
      child->retain();
      out.push_back(child);
      *got = true;
    }
  }
  void remove(KWRObjectAction*) override { log_->push_back("remove " + name()); }
  void addFileFrom(KWRFSObjectInfo* source, const std::string& name, KWRFSObjectInfo**,
                   KWRObjectAction*) override {
    log_->push_back("add " + source->name() + " as " + name + " in " + this->name());
  }
  void hardLinkFrom(KWRFSObjectInfo* source, const std::string& name, KWRObjectAction*) override {
    log_->push_back("link " + source->name() + " as " + name + " in " + this->name());
  }

 protected:
  ~MemoryObject() override {
    if (destroyed) *destroyed = true;
  }

 private:
  bool folder_;
  std::vector<std::string>* log_;
};

MemoryObject* make(const std::string& name, KWRFSObjectInfo* parent, bool folder,
                   std::vector<std::string>* log = nullptr) {
  static std::vector<std::string> unused;
  return new MemoryObject(name, parent, folder, log ? log : &unused);
}

TEST(KWRFSObjectInfoTest, NamesPathsAndURLs) {
  auto root = Ref::adopt(make("root", nullptr, true));
  auto d = Ref::adopt(make("d", root.get(), true));
  auto f = Ref::adopt(make("f", d.get(), false));
  auto top = Ref::adopt(make("top", root.get(), false));
  EXPECT_EQ(root->copyRelativePathFromRoot(), "");
  EXPECT_EQ(top->copyRelativePathFromRoot(), "top");
  EXPECT_EQ(d->copyRelativePathFromRoot(), "d/");
  EXPECT_EQ(f->copyRelativePathFromRoot(), "d/f");
  EXPECT_EQ(d->copyRelativePathFromRoot(), "d/");  // from the cache

  // A name may hold ":" on disk; it is never taken for an escaped "/".
  auto colon = Ref::adopt(make("a:b", root.get(), false));
  EXPECT_EQ(colon->copyEscapedName(), "a:b");
  EXPECT_EQ(colon->copyUnescapedName(), "a:b");
  EXPECT_EQ(KWRFSObjectInfoCopyEscapeName("x/y"), "x:y");

  EXPECT_EQ(root->copyURLEvenIfNotValid().absoluteString(), "fileNotFound://root");
  static_cast<MemoryObject*>(root.get())->url = tdm::Url::fileURL("/data/", true);
  EXPECT_EQ(f->copyURLEvenIfNotValid().absoluteString(), "file:///data/d/f");
}

TEST(KWRFSObjectInfoTest, ReferenceCountingKeepsParentsAliveAndDestroysAtZero) {
  bool parentDestroyed = false, childDestroyed = false;
  MemoryObject* parent = make("p", nullptr, true);
  parent->destroyed = &parentDestroyed;
  MemoryObject* child = make("c", parent, false);
  child->destroyed = &childDestroyed;
  EXPECT_EQ(parent->retainCount(), 2);
  KWRFSObjectInfo* copied = child->copyParent();
  EXPECT_EQ(copied, parent);
  EXPECT_EQ(parent->retainCount(), 3);
  copied->release();
  parent->release();  // the creator's reference
  EXPECT_FALSE(parentDestroyed);
  child->release();
  EXPECT_TRUE(childDestroyed);
  EXPECT_TRUE(parentDestroyed);
}

TEST(KWRFSObjectInfoTest, BaseComparison) {
  auto a = Ref::adopt(make("a", nullptr, false));
  auto b = Ref::adopt(make("b", nullptr, false));
  auto* left = static_cast<MemoryObject*>(a.get());
  auto* right = static_cast<MemoryObject*>(b.get());
  struct Case {
    double leftCreation, rightCreation, leftModification, rightModification;
    int expected;
  } cases[] = {
      {100, 102.0, 50, 50, 0},     // creation exactly 2.0 s apart: equal
      {100, 102.001, 50, 50, -1},  // more than 2.0 s: the difference decides
      {102.001, 100, 50, 50, 1},  {100, 100, 50, 52.5, -1},  // then modification
      {100, 100, 50, 51.9, 0},
  };
  for (const auto& c : cases) {
    left->creation = tdm::Date{c.leftCreation};
    right->creation = tdm::Date{c.rightCreation};
    left->modification = tdm::Date{c.leftModification};
    right->modification = tdm::Date{c.rightModification};
    EXPECT_EQ(a->compareWith(b.get()), c.expected) << c.leftCreation << " " << c.rightCreation;
  }
  // A missing creation date counts as the reference date.
  left->creation.reset();
  right->creation = tdm::Date{10};
  EXPECT_EQ(a->compareWith(b.get()), -1);

  // A folder against a file conflicts before any date is read.
  auto folder = Ref::adopt(make("d", nullptr, true));
  EXPECT_EQ(folder->compareWith(a.get()), kKWRCompareConflict);

  // An object with a special comparison decides, mirrored.
  right->special = true;
  right->creation = left->creation = tdm::Date{0};
  left->modification = tdm::Date{100};
  right->modification = tdm::Date{0};
  EXPECT_EQ(b->compareWith(a.get()), -1);  // b's own view
  EXPECT_EQ(a->compareWith(b.get()), 1);   // mirrored
}

TEST(KWRFSObjectInfoTest, RemoveDirRemovesChildrenDepthFirstThenTheFolder) {
  std::vector<std::string> log;
  auto top = Ref::adopt(make("top", nullptr, true, &log));
  auto* topObject = static_cast<MemoryObject*>(top.get());
  auto* sub = make("sub", top.get(), true, &log);
  auto* inner = make("inner", sub, false, &log);
  auto* file = make("file", top.get(), false, &log);
  sub->children = {inner};
  topObject->children = {sub, file};
  top->removeDir(nullptr, true);
  EXPECT_EQ(log,
            (std::vector<std::string>{"remove inner", "remove sub", "remove file", "remove top"}));
  // Every listed child was released again: what is left are the creators' references and the
  // reference a child holds on its parent.
  EXPECT_EQ(inner->retainCount(), 1);
  EXPECT_EQ(sub->retainCount(), 2);
  inner->release();
  sub->release();
  file->release();
}

TEST(KWRFSObjectInfoTest, OverwriteRemovesThenCopiesOrLinksIntoTheSameFolder) {
  std::vector<std::string> log;
  auto folder = Ref::adopt(make("dest", nullptr, true, &log));
  auto old = Ref::adopt(make("x:y", folder.get(), false, &log));
  auto source = Ref::adopt(make("src", nullptr, false, &log));
  source->overwriteTo(old.get(), nullptr);
  source->overwritehardLinkTo(old.get(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"remove x:y", "add src as x:y in dest", "remove x:y",
                                           "link src as x:y in dest"}));
}

TEST(KWRFSObjectInfoTest, UnsupportedOperationsRaiseNotImplemented) {
  auto a = Ref::adopt(make("a", nullptr, false));
  try {
    a->resolveAlisases();
    FAIL();
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    EXPECT_EQ(e->getKWRErrorCode(), 10000);
    EXPECT_TRUE(e->getDomain().empty());
  }
}

class HardLinkRegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { KWRFSObjectInfoClearHardLinkCorrespondance(); }
  MemoryObject* link(const std::string& name, uint64_t inode, int16_t volume) {
    MemoryObject* o = make(name, nullptr, false);
    o->hardLink = true;
    o->identifier = {inode, volume};
    return o;
  }
  // What a copy factory does for one source link: look at the destination, register, decide.
  bool plan(MemoryObject* source, MemoryObject* destination, KWRFSObjectInfo** existing) {
    KWRFSObjectInfoRegisterHardLinkCorrespondance(source, destination);
    destination->setHardLinkFlag(kKWRHardLinkPending);
    bool link = KWRFSObjectInfoShouldCreateHardLink(source, destination, existing);
    destination->setHardLinkFlag(kKWRHardLinkPlanned);
    return link;
  }
};

TEST_F(HardLinkRegistryTest, FirstLinkIsCopiedLaterLinksFindIt) {
  auto s1 = Ref::adopt(link("s1", 7, -1));
  auto s2 = Ref::adopt(link("s2", 7, -1));
  for (auto* s : {s1.get(), s2.get()})
    static_cast<MemoryObject*>(s)->addHardLinkInfo();
  // Destination items that do not exist yet.
  auto d1 = Ref::adopt(make("d1", nullptr, false));
  auto d2 = Ref::adopt(make("d2", nullptr, false));
  d1->clearFlags(kKWRFSObjectExists);
  d2->clearFlags(kKWRFSObjectExists);

  KWRFSObjectInfo* existing = nullptr;
  EXPECT_FALSE(plan(static_cast<MemoryObject*>(s1.get()), static_cast<MemoryObject*>(d1.get()),
                    &existing));  // its own destination is still pending
  EXPECT_TRUE(
      plan(static_cast<MemoryObject*>(s2.get()), static_cast<MemoryObject*>(d2.get()), &existing));
  EXPECT_EQ(existing, d1.get());

  // Another file (other inode, or same inode on another volume) finds nothing.
  auto other = Ref::adopt(link("o", 7, -2));
  static_cast<MemoryObject*>(other.get())->addHardLinkInfo();
  existing = nullptr;
  EXPECT_FALSE(KWRFSObjectInfoShouldCreateHardLink(other.get(), nullptr, &existing));
  EXPECT_EQ(existing, nullptr);
}

TEST_F(HardLinkRegistryTest, PairsWithoutHardLinksTakeNoReferencesAndClearingKeepsObjectsAlive) {
  auto a = Ref::adopt(make("a", nullptr, false));
  auto b = Ref::adopt(make("b", nullptr, false));
  KWRFSObjectInfoRegisterHardLinkCorrespondance(a.get(), b.get());
  EXPECT_EQ(a->retainCount(), 1);
  EXPECT_EQ(b->retainCount(), 1);

  auto s = Ref::adopt(link("s", 9, -1));
  static_cast<MemoryObject*>(s.get())->addHardLinkInfo();
  KWRFSObjectInfoRegisterHardLinkCorrespondance(s.get(), b.get());
  EXPECT_EQ(s->retainCount(), 3);  // listed, and corresponds to b (which exists)
  EXPECT_EQ(b->retainCount(), 2);  // corresponds to s
  KWRFSObjectInfoClearHardLinkCorrespondance();
  EXPECT_EQ(s->retainCount(), 1);
  EXPECT_EQ(b->retainCount(), 1);
  EXPECT_EQ(CompareKWRHardLinkIdentifier({1, 5}, {2, -5}), true);
  EXPECT_EQ(CompareKWRHardLinkIdentifier({(uint64_t{1} << 40), 0}, {1, 0}), false);
}

}  // namespace
