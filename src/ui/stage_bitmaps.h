#pragma once
// The progress dialog's four stage images, loaded once from this module's
// resources and deleted with the object: the image controls only ever show
// these, so a tick never loads or frees a bitmap.
#include <windows.h>

enum class Stage { kSending, kAuthorizing };

class CStageBitmaps {
 public:
  CStageBitmaps() = default;
  ~CStageBitmaps();
  CStageBitmaps(const CStageBitmaps&) = delete;
  CStageBitmaps& operator=(const CStageBitmaps&) = delete;

  // Loads the four bitmaps (a form that cannot be loaded stays null, so its
  // control shows nothing); loading again first frees what was loaded.
  void Load();
  void Free();

  // The bitmap of a stage in its lit or unlit form; null when not loaded.
  HBITMAP Get(Stage stage, bool lit) const;
  // True when bitmap is one of the four (not a handle someone else owns).
  bool Owns(HBITMAP bitmap) const;

 private:
  HBITMAP bitmaps_[4] = {};
};
