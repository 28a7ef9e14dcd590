// The real dialogs under Windows (or Wine): the options dialog opened by
// holding the left Control key, worked by control id, its tooltips and
// picture links, and the attributes dialog's list. A watcher thread plays
// the user; the shell's "open" is stubbed, so no browser starts.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "tags/attributes.h"
#include "test_support.h"

namespace {

// The addresses the plug-in asked the shell to open, with their owners.
struct OpenedAddress {
  HWND owner;
  std::string address;
};

// Filled through torvane_open_address and emptied by test code, which may run on a DialogUser
// thread, so both sides take the lock.
class OpenedAddresses {
 public:
  OpenedAddresses() { InitializeCriticalSection(&lock_); }
  void Add(HWND owner, const char* address) {
    EnterCriticalSection(&lock_);
    opened_.push_back(OpenedAddress{owner, address});
    LeaveCriticalSection(&lock_);
  }
  // The swap empties the list, so each call returns just the addresses added since the one before.
  // Tests also call it to discard leftovers.
  std::vector<OpenedAddress> Take() {
    EnterCriticalSection(&lock_);
    std::vector<OpenedAddress> taken;
    taken.swap(opened_);
    LeaveCriticalSection(&lock_);
    return taken;
  }

 private:
  CRITICAL_SECTION lock_;
  std::vector<OpenedAddress> opened_;
};

// The object is never deleted, so a call that arrives while the process shuts down still finds a
// live lock and list.
OpenedAddresses& Opened() {
  static auto* opened = new OpenedAddresses;
  return *opened;
}

}  // namespace

// Stands in for the shell's "open": the plug-in's platform layer hands the
// addresses here when the process defines this function.
extern "C" __declspec(dllexport) void torvane_open_address(void* owner,
                                                           const char* address) {
  Opened().Add(static_cast<HWND>(owner), address);
}

namespace {

const TFIO_PluginProperties& Plugin() { return host::RegisteredPlugin(); }

// Counts the tooltip windows of this process into *counter (EnumWindows).
BOOL CALLBACK CountTooltip(HWND window, LPARAM counter) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof(name));
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // EnumWindows visits the top-level windows of every process, so the class name alone would count
  // other programs' tooltips too.
  if (lstrcmpiA(name, "tooltips_class32") == 0 && process == GetCurrentProcessId()) {
    ++*reinterpret_cast<int*>(counter);
  }
  // TRUE keeps the enumeration going; FALSE would end it at this window.
  return TRUE;
}

// Tooltip windows of this process.
int CountTooltips() {
  int count = 0;
  EnumWindows(CountTooltip, reinterpret_cast<LPARAM>(&count));
  return count;
}

// Saves the window's picture as a BMP file when TORVANE_SCREENSHOTS names a
// directory.
void Screenshot(HWND window, const char* name) {
  const char* dir = std::getenv("TORVANE_SCREENSHOTS");
  if (dir == nullptr) return;
  // Every control painted, and the painting on the screen, before the copy.
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(500);
  RECT r;
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context, so it is taken out
  // before its pixels are read.
  SelectObject(memory, old);
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof(info);
  info.biWidth = width;
  // A positive height asks for the rows bottom-up, the usual order in a BMP file.
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<size_t>(stride) * height);
  GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  // A 24-bit picture has no palette, so the pixels follow the two headers directly.
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  const std::string path = std::string(dir) + "/" + name + ".bmp";
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&file, sizeof(file), 1, out);
    std::fwrite(&info, sizeof(info), 1, out);
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    std::fclose(out);
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// Runs `user` on its own thread once a visible dialog captioned
// "Torvane5 - v1.01" shows; gives up after ten seconds.
class DialogUser {
 public:
  explicit DialogUser(std::function<void(HWND)> user) : user_(std::move(user)) {
    // Started in the body, when user_ and found_ are already initialised, because Run uses both
    // through `this`.
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  ~DialogUser() {
    // The callbacks capture the test's locals by reference, so the thread is waited for before
    // those can go out of scope.
    WaitForSingleObject(thread_, 15000);
    CloseHandle(thread_);
  }
  bool found() const { return found_; }

 private:
  static DWORD WINAPI Run(void* self) {
    auto* me = static_cast<DialogUser*>(self);
    for (int i = 0; i < 1000; ++i) {
      // The options and the attributes dialog share this class and caption, so one search serves
      // the tests of both.
      HWND dialog = FindWindowA("#32770", "Torvane5 - v1.01");
      if (dialog != nullptr && IsWindowVisible(dialog)) {
        Sleep(100);  // let it paint
        // Set before the callback, which closes the dialog: the test's thread may ask found() as
        // soon as the plug-in's call returns.
        me->found_ = true;
        me->user_(dialog);
        return 0;
      }
      Sleep(10);
    }
    return 0;
  }
  std::function<void(HWND)> user_;
  HANDLE thread_;
  volatile bool found_ = false;
};

// SendMessage returns only after the dialog's thread has handled the click, so a callback can read
// the new state of the controls on its next line.
void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// A mouse click on a picture control, which tells its dialog when it has
// the notify style.
void ClickPicture(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  // The point (2, 2) lies just inside the control's corner, in its own client coordinates.
  SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
}

// Returns the handle the control is using, not a copy, so callers must not delete it. Kept past a
// change of picture, it lets GetObjectType tell whether the old bitmap was released.
HBITMAP ShownPicture(HWND dialog, int id) {
  return reinterpret_cast<HBITMAP>(
      SendDlgItemMessageA(dialog, id, STM_GETIMAGE, IMAGE_BITMAP, 0));
}

// The pixels of `bitmap` as 32-bit values, after its width and height.
std::vector<uint32_t> Pixels(HBITMAP bitmap) {
  BITMAP size = {};
  // A null or already deleted handle gives an empty vector, which equals no picture that was read
  // successfully.
  if (bitmap == nullptr || GetObjectA(bitmap, sizeof(size), &size) == 0) return {};
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof(info);
  info.biWidth = size.bmWidth;
  info.biHeight = size.bmHeight;
  info.biPlanes = 1;
  // At 32 bits a row needs no padding, so the buffer is exactly width times height values, and
  // bitmaps of different depths become comparable.
  info.biBitCount = 32;
  // The two leading values keep pictures of different shape apart: 2 by 3 and 3 by 2 have the same
  // number of pixels.
  std::vector<uint32_t> pixels(2 + static_cast<size_t>(size.bmWidth) * size.bmHeight);
  pixels[0] = static_cast<uint32_t>(size.bmWidth);
  pixels[1] = static_cast<uint32_t>(size.bmHeight);
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, bitmap, 0, size.bmHeight, pixels.data() + 2,
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != size.bmHeight) return {};
  return pixels;
}

// The pixels of the module's bitmap resource `id`.
std::vector<uint32_t> ResourcePixels(int id) {
  // GetModuleHandle only finds a module that is already loaded. Zero width and height without
  // LR_DEFAULTSIZE load the bitmap at its own size.
  HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(GetModuleHandleA("Torvane.dll"),
                                                   MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, 0));
  std::vector<uint32_t> pixels = Pixels(bitmap);
  // LoadImage without LR_SHARED makes a bitmap the caller owns; left alive, it would stay in the
  // process's GDI object count.
  if (bitmap != nullptr) DeleteObject(bitmap);
  return pixels;
}

DWORD GdiObjects() { return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS); }

// Records every TTM_ADDTOOLA sent on this thread while it lives: the record
// size the plug-in passed and whether the tooltip took the tool.
class ToolAdditions {
 public:
  struct Addition {
    UINT size;
    LRESULT result;
  };
  ToolAdditions() {
    // A hook procedure gets no context argument, so it reaches the list through a static pointer.
    // Only one ToolAdditions may therefore live at a time.
    additions_ = &list_;
    // This kind of hook runs after the window procedure has returned, which is what makes the
    // message's result available. It covers the current thread alone, so the dialog has to be
    // opened from the thread that built this object.
    hook_ = SetWindowsHookExA(WH_CALLWNDPROCRET, Watch, nullptr, GetCurrentThreadId());
  }
  ~ToolAdditions() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    additions_ = nullptr;
  }
  bool hooked() const { return hook_ != nullptr; }
  const std::vector<Addition>& list() const { return list_; }

 private:
  static LRESULT CALLBACK Watch(int code, WPARAM wparam, LPARAM lparam) {
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    // A negative code must be passed on without being looked at.
    if (code >= 0 && call != nullptr && call->message == TTM_ADDTOOLA && additions_ != nullptr) {
      // Only cbSize is read. It is the first field in every version of the record, so a shorter
      // record than this build's TOOLINFOA does no harm.
      const auto* tool = reinterpret_cast<const TOOLINFOA*>(call->lParam);
      additions_->push_back(Addition{tool->cbSize, call->lResult});
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }
  static std::vector<Addition>* additions_;
  std::vector<Addition> list_;
  HHOOK hook_ = nullptr;
};
std::vector<ToolAdditions::Addition>* ToolAdditions::additions_ = nullptr;

std::string Text(HWND dialog, int id) {
  char text[256] = {};
  GetDlgItemTextA(dialog, id, text, sizeof(text));
  return text;
}

// The key press is injected into the system's input and lasts until the matching release, so each
// call with `down` true needs one with false for the same key.
void HoldKey(int key, bool down) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = static_cast<WORD>(key);
  // The right Control key is the extended one of the pair.
  input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) |
                     (key == VK_RCONTROL ? KEYEVENTF_EXTENDEDKEY : 0);
  SendInput(1, &input, sizeof(input));
  // Injected input takes effect with a delay. This polls until the key reads as wanted and goes on
  // without an error after 100 tries.
  for (int i = 0; i < 100 && ((GetAsyncKeyState(key) & 0x8000) != 0) != down; ++i) {
    Sleep(10);
  }
}

// The option title after getOptionTitle with `key` held, the options dialog
// (if it opens) worked by `user`.
std::string TitleAfterDialog(std::function<void(HWND)> user, bool* found,
                             int key = VK_LCONTROL) {
  testing_support::OwnerWindow owner(300, 200, 640, 480);
  AudioFormat format = {};
  format.bitsPerSample = 16;
  char title[64] = {};
  // The key has to be down before the plug-in is called, since holding it is what makes the call
  // open the dialog.
  HoldKey(key, true);
  {
    // The watcher starts first because the call below does not return while the dialog is open.
    // The end of this scope waits for its thread, so what the callback recorded is complete when
    // the title is returned.
    DialogUser dialog_user(std::move(user));
    Plugin().EditCompressionParameters(0, &format, 2, title);
    HoldKey(key, false);
    *found = dialog_user.found();
  }
  return title;
}

// The plug-in keeps its settings between calls, so the OptionsDialog tests depend on their order.
// This one expects the defaults and leaves 24 bit / High behind, which the next one checks and
// BackToDefaultsWithOk clears.
TEST(OptionsDialog, OkStoresWhatTheUserChose) {
  std::string reset_text;
  bool reset_enabled = true, default_disabled = false, no_change = false;
  int tooltips = 0;
  bool found = false;
  const std::string title = TitleAfterDialog(
      [&](HWND dialog) {
        no_change = IsDlgButtonChecked(dialog, 1008) == BST_CHECKED;
        // Button 2000 has two states: "Default" and disabled while the defaults are set, "Reset"
        // and enabled once something differs.
        default_disabled = Text(dialog, 2000) == "Default" &&
                           !IsWindowEnabled(GetDlgItem(dialog, 2000));
        tooltips = CountTooltips();
        Screenshot(dialog, "options-dialog");
        // Together the four clicks give the title expected below; 1002 is the High level.
        for (int id : {1013, 1002, 1004, 1007}) Click(dialog, id);
        reset_text = Text(dialog, 2000);
        reset_enabled = IsWindowEnabled(GetDlgItem(dialog, 2000)) != 0;
        // The dialog is gone after this click, so everything read from its controls comes earlier.
        Click(dialog, IDOK);
      },
      &found);
  // The callback only records. The checks wait until its thread has ended, and stop here if it
  // never ran, since the recorded values would then mean nothing.
  ASSERT_TRUE(found) << "the dialog did not open";
  EXPECT_TRUE(no_change);
  EXPECT_TRUE(default_disabled);
  EXPECT_EQ(tooltips, 16);
  EXPECT_EQ(reset_text, "Reset");
  EXPECT_TRUE(reset_enabled);
  EXPECT_EQ(title, "24 bit / High (EX,MD5)");
  EXPECT_EQ(CountTooltips(), 0) << "no tooltip outlives the dialog";
}

TEST(OptionsDialog, ResetThenCancelKeepsTheSettings) {
  bool found = false;
  bool defaults_shown = false;
  const std::string title = TitleAfterDialog(
      [&](HWND dialog) {
        // Reset changes the controls at once but stores nothing; Cancel then drops the change, so
        // the title stays as it was.
        Click(dialog, 2000);
        defaults_shown = IsDlgButtonChecked(dialog, 1008) == BST_CHECKED &&
                         IsDlgButtonChecked(dialog, 1001) == BST_CHECKED &&
                         IsDlgButtonChecked(dialog, 1004) != BST_CHECKED &&
                         Text(dialog, 2000) == "Default";
        Click(dialog, IDCANCEL);
      },
      &found);
  ASSERT_TRUE(found);
  EXPECT_TRUE(defaults_shown);
  EXPECT_EQ(title, "24 bit / High (EX,MD5)") << "from the previous test's OK";
  EXPECT_EQ(CountTooltips(), 0);
}

// The same Reset followed by OK is stored. The tests after this one start from the resulting No
// Change / Normal.
TEST(OptionsDialog, BackToDefaultsWithOk) {
  bool found = false;
  const std::string title = TitleAfterDialog(
      [&](HWND dialog) {
        Click(dialog, 2000);
        Click(dialog, IDOK);
      },
      &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(title, "No Change / Normal");
}

TEST(OptionsDialog, VeryHighIsTheFourthLevelOfTheGroup) {
  bool found = false, enabled = false, high_left = false, very_high_alone = false;
  std::string text;
  const std::string title = TitleAfterDialog(
      [&](HWND dialog) {
        enabled = IsWindowEnabled(GetDlgItem(dialog, 1003)) != 0;
        text = Text(dialog, 1003);
        // High is chosen first so that there is a selected level for Very High to clear.
        Click(dialog, 1002);
        Click(dialog, 1003);
        // An automatic radio of the same group: selecting it clears High.
        high_left = IsDlgButtonChecked(dialog, 1002) == BST_UNCHECKED;
        very_high_alone = IsDlgButtonChecked(dialog, 1003) == BST_CHECKED &&
                          IsDlgButtonChecked(dialog, 1000) == BST_UNCHECKED &&
                          IsDlgButtonChecked(dialog, 1001) == BST_UNCHECKED;
        Click(dialog, IDOK);
      },
      &found);
  ASSERT_TRUE(found);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(text, "Very High");
  EXPECT_TRUE(high_left);
  EXPECT_TRUE(very_high_alone);
  EXPECT_EQ(title, "No Change / Very High");
  // Opened again, the dialog shows the stored level.
  bool shown = false;
  TitleAfterDialog(
      [&](HWND dialog) {
        shown = IsDlgButtonChecked(dialog, 1003) == BST_CHECKED &&
                IsDlgButtonChecked(dialog, 1002) == BST_UNCHECKED;
        // Puts the defaults back, so the stored Very High does not reach later tests.
        Click(dialog, 2000);
        Click(dialog, IDOK);
      },
      &found);
  // Also fails when the dialog did not open a second time, because `shown` then keeps its false.
  EXPECT_TRUE(shown);
}

TEST(OptionsDialog, RightControlOpensNothing) {
  AudioFormat format = {};
  char before[64] = {};
  // Without a key held the call only fills in the title, which serves as the value to compare
  // with.
  Plugin().EditCompressionParameters(0, &format, 2, before);
  // Starts as true so that the false expected below must come from the helper.
  bool found = true;
  // Cancel is there in case a dialog does open, which would otherwise block the call. When none
  // opens, the watcher polls to its limit, so this test takes ten seconds or more.
  const std::string title =
      TitleAfterDialog([](HWND dialog) { Click(dialog, IDCANCEL); }, &found, VK_RCONTROL);
  EXPECT_FALSE(found);
  EXPECT_EQ(title, before);
}

TEST(OptionsDialog, EveryTooltipTakesItsToolInARecordVersion5Accepts) {
  bool found = false;
  int tooltips = 0;
  std::vector<ToolAdditions::Addition> additions;
  {
    // The inner scope removes the hook before the results are checked; the list is copied out
    // first because it goes with the object.
    ToolAdditions watch;
    ASSERT_TRUE(watch.hooked());
    TitleAfterDialog(
        [&](HWND dialog) {
          tooltips = CountTooltips();
          Click(dialog, IDCANCEL);
        },
        &found);
    additions = watch.list();
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(tooltips, 16);
  // One tool for each of the 16 tooltip windows.
  ASSERT_EQ(additions.size(), 16u);
  for (size_t i = 0; i < additions.size(); ++i) {
    EXPECT_EQ(additions[i].result, TRUE) << "tool " << i;
    // Common controls 5 take the first two record versions only.
    EXPECT_GE(additions[i].size, static_cast<UINT>(TTTOOLINFOA_V1_SIZE)) << "tool " << i;
    EXPECT_LE(additions[i].size, static_cast<UINT>(TTTOOLINFOA_V2_SIZE)) << "tool " << i;
  }
}

TEST(DialogLinks, ClicksSwitchThePictureOnceAndOpenTheAddress) {
  const std::vector<uint32_t> codec = ResourcePixels(106), codec_clicked = ResourcePixels(105);
  const std::vector<uint32_t> plugin = ResourcePixels(108), plugin_clicked = ResourcePixels(107);
  ASSERT_FALSE(codec.empty());
  ASSERT_FALSE(codec_clicked.empty());
  // If the two pictures were equal, the checks below could not tell a switched picture from an
  // unswitched one.
  ASSERT_NE(codec, codec_clicked);
  ASSERT_NE(plugin, plugin_clicked);
  // Drops whatever earlier tests left, so the counts below cover this test's clicks alone.
  Opened().Take();

  bool found = false;
  HWND shown_dialog = nullptr;
  bool template_pictures = false, switched = false, plugin_switched = false;
  bool template_released = false, kept_after_ten = false, others_released = true;
  DWORD gdi_after_one = 0, gdi_after_ten = 0;
  std::vector<OpenedAddress> after_one, after_ten, after_plugin;
  HBITMAP clicked_codec = nullptr, clicked_plugin = nullptr;
  TitleAfterDialog(
      [&](HWND dialog) {
        shown_dialog = dialog;
        const HBITMAP first = ShownPicture(dialog, 2001);
        // Pixels are compared rather than handles, because the dialog holds bitmaps of its own,
        // not those loaded for reference.
        template_pictures = Pixels(first) == codec && Pixels(ShownPicture(dialog, 2002)) == plugin;
        ClickPicture(dialog, 2001);
        Sleep(50);  // let the control paint
        clicked_codec = ShownPicture(dialog, 2001);
        switched = Pixels(clicked_codec) == codec_clicked;
        // GetObjectType gives 0 for a handle that no longer names an object, which here means the
        // bitmap was deleted.
        template_released = GetObjectType(first) == 0;
        after_one = Opened().Take();
        // The baseline is taken after the first click, so objects made once for that click do not
        // count as a leak.
        gdi_after_one = GdiObjects();
        std::vector<HBITMAP> seen = {clicked_codec};
        // Starts at 2 because the first click is already done: nine more follow, hence the nine
        // addresses expected in after_ten.
        for (int i = 2; i <= 10; ++i) {
          ClickPicture(dialog, 2001);
          seen.push_back(ShownPicture(dialog, 2001));
        }
        Sleep(50);
        gdi_after_ten = GdiObjects();
        kept_after_ten = Pixels(ShownPicture(dialog, 2001)) == codec_clicked;
        // Only the picture shown now may still exist.
        for (HBITMAP picture : seen) {
          // The picture shown now is left out, as it may equal any handle seen, for instance when
          // a click did not replace it.
          if (picture != ShownPicture(dialog, 2001) && GetObjectType(picture) != 0) {
            others_released = false;
          }
        }
        after_ten = Opened().Take();
        ClickPicture(dialog, 2002);
        Sleep(50);
        clicked_plugin = ShownPicture(dialog, 2002);
        plugin_switched = Pixels(clicked_plugin) == plugin_clicked;
        after_plugin = Opened().Take();
        Click(dialog, IDCANCEL);
      },
      &found);
  ASSERT_TRUE(found);
  EXPECT_TRUE(template_pictures) << "bitmaps 106 and 108 at the start";
  EXPECT_TRUE(switched) << "bitmap 105 after the click";
  EXPECT_TRUE(template_released) << "the replaced picture is deleted";
  EXPECT_TRUE(kept_after_ten) << "the picture is not switched back";
  EXPECT_TRUE(others_released) << "one picture per click leaks";
  EXPECT_EQ(gdi_after_ten, gdi_after_one) << "GDI objects after ten clicks and after one";
  EXPECT_TRUE(plugin_switched) << "bitmap 107 after the click";
  ASSERT_EQ(after_one.size(), 1u);
  EXPECT_EQ(after_one[0].address, "https://www.wavpack.com");
  EXPECT_EQ(after_one[0].owner, shown_dialog);
  ASSERT_EQ(after_ten.size(), 9u);
  for (const OpenedAddress& opened : after_ten) {
    EXPECT_EQ(opened.address, "https://www.wavpack.com");
  }
  ASSERT_EQ(after_plugin.size(), 1u);
  EXPECT_EQ(after_plugin[0].address, "https://torvane.org");
  EXPECT_EQ(after_plugin[0].owner, shown_dialog);
  // The dialog takes its clicked pictures with it.
  EXPECT_EQ(GetObjectType(clicked_codec), 0u);
  EXPECT_EQ(GetObjectType(clicked_plugin), 0u);
  // Closing the dialog must not open an address either.
  EXPECT_TRUE(Opened().Take().empty());
}

// The rows of the attributes list, read back as UTF-16.
struct ListContents {
  std::vector<std::u16string> columns;
  std::vector<std::pair<std::u16string, std::u16string>> rows;
};

std::u16string ItemText(HWND list, int row, int column) {
  // Room for 3000 characters and the terminator, the most a value field can hold. The list runs on
  // another thread but in this process, so it can write to this buffer.
  wchar_t text[3001] = {};
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 3001;
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  // On Windows wchar_t has 16 bits, so the units carry over unchanged.
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

ListContents ReadList(HWND dialog) {
  ListContents contents;
  HWND list = GetDlgItem(dialog, 1010);
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  // The number of columns is asked of the header control, which holds one item for each.
  const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  for (int c = 0; c < columns; ++c) {
    wchar_t title[64] = {};
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT;
    column.pszText = title;
    column.cchTextMax = 64;
    SendMessageW(list, LVM_GETCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
    contents.columns.emplace_back(reinterpret_cast<const char16_t*>(title));
  }
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < count; ++row) {
    contents.rows.emplace_back(ItemText(list, row, 0), ItemText(list, row, 1));
  }
  return contents;
}

// Shows `format`'s attributes through EditAttributes and reads the list.
ListContents ShowAttributes(AudioFormat& format, const char* screenshot) {
  testing_support::OwnerWindow owner(300, 200, 640, 480);
  ListContents contents;
  // The list is copied before OK is clicked, so `contents` is complete when EditAttributes
  // returns. It stays empty when no dialog shows.
  DialogUser user([&](HWND dialog) {
    contents = ReadList(dialog);
    if (screenshot != nullptr) Screenshot(dialog, screenshot);
    Click(dialog, IDOK);
  });
  EXPECT_EQ(Plugin().EditAttributes(0, &format, 0, nullptr, nullptr), 0);
  EXPECT_TRUE(user.found());
  return contents;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// Expected rows are written in UTF-8, as the block stores them, and converted here to compare with
// what the list returns.
std::vector<std::pair<std::u16string, std::u16string>> Wide(const Rows& rows) {
  std::vector<std::pair<std::u16string, std::u16string>> wide;
  for (const auto& row : rows) {
    wide.emplace_back(host::Utf16FromUtf8(row.first), host::Utf16FromUtf8(row.second));
  }
  return wide;
}

TEST(AttributesDialog, ShowsLatinGreekAndCjkWhateverTheCodePage) {
  // A block as the host holds one: nine table entries and one extra.
  const Rows entries = {
      {"Title", u8"Café € Ærøskøbing"},
      {"Artist", u8"Σωκράτης"},
      {"Album", u8"東京の夜"},
      {"Year", "2026"},
      {"Genre", ""},
      {"", "no key"},
      {"Comment", u8"Καλημέρα / 你好 / Über"},
      {"Track", "3"},
      {"Composer", ""},
      {"Orchestra", u8"東京交響楽団"},
  };
  // The size function takes the number of entries beyond the table: ten entries less the nine of
  // the table make one. The vector zeroes the memory.
  std::vector<char> memory(AttributeBlockSize(entries.size() - kTableAttributes));
  auto* block = reinterpret_cast<FileAttributes*>(memory.data());
  block->count = static_cast<uint32_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    std::snprintf(block->entries[i].key, kAttributeKeySize, "%s", entries[i].first.c_str());
    std::snprintf(block->entries[i].value, kAttributeValueSize, "%s", entries[i].second.c_str());
  }
  AudioFormat format = {};
  format.attributes = block;
  format.attributesSize = static_cast<int32_t>(memory.size());
  const ListContents list = ShowAttributes(format, "attributes-dialog");
  EXPECT_EQ(list.columns, (std::vector<std::u16string>{u"Name", u"Value"}));
  // Left out are entries 4 and 8, which have no value, and entry 5, which has no key; the other
  // seven keep their order.
  const Rows present = {entries[0], entries[1], entries[2], entries[3],
                        entries[6], entries[7], entries[9]};
  EXPECT_EQ(list.rows, Wide(present));
}

TEST(AttributesDialog, ListsThePresentAttributesInBlockOrder) {
  const char* fixtures = std::getenv("TORVANE_FIXTURES");
  // A missing variable fails the test instead of skipping it.
  ASSERT_NE(fixtures, nullptr);
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), std::string(fixtures) + "/apetag.wv", format, &error))
      << error;
  const ListContents list = ShowAttributes(format, nullptr);
  // The rows were copied out of the dialog, so the block can go before they are compared.
  host::ReleaseFormatBlocks(format);
  EXPECT_EQ(list.columns.size(), 2u);
  // The escaped bytes below are the UTF-8 forms of é and €, spelled out so that the source file's
  // encoding does not matter.
  const Rows expected = {{"Title", "Tag Title"},
                         {"Comment", "Caf\xC3\xA9 \xE2\x82\xAC"},
                         {"Artist", "Tag Artist"},
                         {"Genre", "Rock|Pop"},
                         {"Year", "2006"}};
  EXPECT_EQ(list.rows, Wide(expected));
}

// A block lent with exactly its stated size, whose count passes it: two
// whole entries, the second's key and value filling their fields without a
// terminator, and part of a third.
TEST(AttributesDialog, ListsOnlyTheWholeEntriesWithinTheirFields) {
  // A key field of 769 bytes and a value field of 3001; the value of the partial entry below
  // therefore starts 769 bytes in.
  constexpr int32_t kEntry = 3770;
  // 4 + 7540 + 1000 = 8544 bytes, so a third entry would need 2770 bytes more than the block has.
  const int32_t size = 4 + 2 * kEntry + 1000;
  auto* block = static_cast<FileAttributes*>(host::HostAllocate(size, 1));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0, size);
  // Far more than fit, so only the stated size can end the list after two entries.
  block->count = 1000000;
  std::strcpy(block->entries[0].key, "title");
  std::strcpy(block->entries[0].value, "A Title");
  std::memset(block->entries[1].key, 'K', sizeof(block->entries[1].key));
  std::memset(block->entries[1].value, 'v', sizeof(block->entries[1].value));
  char* partial = reinterpret_cast<char*>(block) + 4 + 2 * kEntry;
  std::strcpy(partial, "Genre");
  std::strcpy(partial + 769, "Rock");
  AudioFormat format = {};
  format.attributes = block;
  format.attributesSize = size;
  const ListContents list = ShowAttributes(format, nullptr);
  host::ReleaseFormatBlocks(format);
  // The key appears with all 769 bytes of its field, the value with 3000 of its 3001, and "Genre"
  // not at all.
  const Rows expected = {{"title", "A Title"},
                         {std::string(769, 'K'), std::string(3000, 'v')}};
  EXPECT_EQ(list.rows, Wide(expected));
}

}  // namespace
