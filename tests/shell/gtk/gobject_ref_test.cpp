/*
 * Checks that GObjectRef takes, adds and drops GObject references correctly. adopt takes over an
 * existing reference, add_ref adds one, sink takes a floating one, and moves, release and reset
 * each pass on or drop a reference exactly once. Tracked watches a plain object through a weak
 * reference, so each test sees the reference count and the moment the last reference goes.
 */
#include "shell/gtk/gobject_ref.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace shell::gtk {
namespace {

// A plain GObject that counts its finalization.
struct Tracked {
  GObject* object;
  int finalized = 0;

  // The weak-ref callback holds this, so a Tracked must stay where it was created for as long as
  // its object lives.
  explicit Tracked(GType type = G_TYPE_OBJECT)
      : object(static_cast<GObject*>(g_object_new(type, nullptr))) {
    g_object_weak_ref(
        object, [](gpointer data, GObject*) { ++static_cast<Tracked*>(data)->finalized; }, this);
  }
  // Reads the GObject's reference count field directly.
  guint refs() const { return object->ref_count; }
};

TEST(GObjectRefTest, AdoptTakesOverAndAddRefAddsOne) {
  Tracked adopted;
  {
    auto held = GObjectRef<GObject>::adopt(adopted.object);
    EXPECT_EQ(held.get(), adopted.object);
    // adopt adds nothing: the count stays at the one reference g_object_new gave, and the end of
    // the scope finalizes the object.
    EXPECT_EQ(adopted.refs(), 1u);
  }
  EXPECT_EQ(adopted.finalized, 1);

  Tracked shared;
  {
    auto held = GObjectRef<GObject>::add_ref(shared.object);
    // Two references: the test's own and the one add_ref added.
    EXPECT_EQ(shared.refs(), 2u);
  }
  EXPECT_EQ(shared.refs(), 1u);
  EXPECT_EQ(shared.finalized, 0);
  // The test's own reference is dropped by hand, which finalizes the object.
  g_object_unref(shared.object);
  EXPECT_EQ(shared.finalized, 1);
}

TEST(GObjectRefTest, SinkTakesTheFloatingReference) {
  // Objects of this type start with a floating reference.
  Tracked floating(G_TYPE_INITIALLY_UNOWNED);
  ASSERT_TRUE(g_object_is_floating(floating.object));
  {
    auto held = GObjectRef<GObject>::sink(floating.object);
    EXPECT_FALSE(g_object_is_floating(floating.object));
    // sink turns the floating reference into the held one, so the count stays 1 instead of rising
    // to 2.
    EXPECT_EQ(floating.refs(), 1u);
  }
  EXPECT_EQ(floating.finalized, 1);
}

TEST(GObjectRefTest, MovesResetsAndReleasesDropEachReferenceOnce) {
  Tracked first;
  Tracked second;
  auto a = GObjectRef<GObject>::adopt(first.object);
  auto b = GObjectRef<GObject>::adopt(second.object);

  GObjectRef<GObject> moved(std::move(a));
  // The moved-from ref is empty and tests false.
  EXPECT_FALSE(a);
  EXPECT_EQ(moved.get(), first.object);
  EXPECT_EQ(first.refs(), 1u);

  // Assigning drops what the target held, and only that.
  b = std::move(moved);
  EXPECT_EQ(second.finalized, 1);
  EXPECT_EQ(first.finalized, 0);
  EXPECT_FALSE(moved);

  // release hands back the pointer without unreferencing it, so the caller must drop that
  // reference itself.
  GObject* raw = b.release();
  EXPECT_FALSE(b);
  b.reset();  // holds nothing: drops nothing
  EXPECT_EQ(first.finalized, 0);
  g_object_unref(raw);
  EXPECT_EQ(first.finalized, 1);

  // A default ref and a null passed to add_ref or sink all give an empty ref.
  EXPECT_FALSE(GObjectRef<GObject>());
  EXPECT_FALSE(GObjectRef<GObject>::add_ref(nullptr));
  EXPECT_FALSE(GObjectRef<GObject>::sink(nullptr));
}

}  // namespace
}  // namespace shell::gtk
