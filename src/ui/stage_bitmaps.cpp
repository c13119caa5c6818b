/*
 * Holds four bitmap handles from the module's resources and finds them by stage and lit state. The
 * id table and the handle array share one order, which Slot turns into an index, so all three must
 * change together.
 */
#include "ui/stage_bitmaps.h"

#include "framework/module_name.h"
#include "ui/resources/resource_ids.h"

namespace {

// In the order of CStageBitmaps::bitmaps_: sending lit, unlit; authorizing lit, unlit.
constexpr int kResourceIds[4] = {IDB_SENDING_LIT, IDB_SENDING_UNLIT, IDB_AUTHORIZING_LIT, IDB_AUTHORIZING_UNLIT};

// Authorizing unlit gives 2 + 1 = 3, the last id in the table.
int Slot(Stage stage, bool lit) { return (stage == Stage::kSending ? 0 : 2) + (lit ? 0 : 1); }

}  // namespace

CStageBitmaps::~CStageBitmaps() { Free(); }

void CStageBitmaps::Load() {
  Free();
  for (int i = 0; i < 4; ++i) {
    bitmaps_[i] = static_cast<HBITMAP>(
        LoadImageA(framework::CurrentModule(), MAKEINTRESOURCEA(kResourceIds[i]), IMAGE_BITMAP, 0, 0, 0));
  }
}

void CStageBitmaps::Free() {
  for (HBITMAP& bitmap : bitmaps_) {
    if (bitmap) DeleteObject(bitmap);
    // Load and the destructor both call Free, so a handle left here would be deleted twice.
    bitmap = nullptr;
  }
}

HBITMAP CStageBitmaps::Get(Stage stage, bool lit) const { return bitmaps_[Slot(stage, lit)]; }

bool CStageBitmaps::Owns(HBITMAP bitmap) const {
  // Slots that are not loaded hold null, so without this test a null handle would match one of
  // them.
  if (!bitmap) return false;
  for (HBITMAP own : bitmaps_) {
    if (own == bitmap) return true;
  }
  return false;
}
