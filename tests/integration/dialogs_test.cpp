// The real dialogs under Windows (or Wine): the options dialog opened by
// holding the left Control key, worked by control id, and the attributes
// dialog's list. A watcher thread plays the user.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host.h"
#include "tags/attributes.h"
#include "test_support.h"

namespace {

const TFIO_PluginProperties& Plugin() { return host::RegisteredPlugin(); }

// Tooltip windows of this process.
int CountTooltips() {
  int count = 0;
  EnumWindows(
      [](HWND window, LPARAM counter) -> BOOL {
        char name[64] = {};
        GetClassNameA(window, name, sizeof(name));
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (lstrcmpiA(name, "tooltips_class32") == 0 && process == GetCurrentProcessId()) {
          ++*reinterpret_cast<int*>(counter);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

// Saves the window's picture as a BMP file when TORVANE_SCREENSHOTS names a
// directory.
void Screenshot(HWND window, const char* name) {
  const char* dir = std::getenv("TORVANE_SCREENSHOTS");
  if (dir == nullptr) return;
  RECT r;
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  const int stride = (width * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<size_t>(stride) * height);
  GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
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
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  ~DialogUser() {
    WaitForSingleObject(thread_, 15000);
    CloseHandle(thread_);
  }
  bool found() const { return found_; }

 private:
  static DWORD WINAPI Run(void* self) {
    auto* me = static_cast<DialogUser*>(self);
    for (int i = 0; i < 1000; ++i) {
      HWND dialog = FindWindowA("#32770", "Torvane5 - v1.01");
      if (dialog != nullptr && IsWindowVisible(dialog)) {
        Sleep(100);  // let it paint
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

void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

std::string Text(HWND dialog, int id) {
  char text[256] = {};
  GetDlgItemTextA(dialog, id, text, sizeof(text));
  return text;
}

void HoldKey(int key, bool down) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = static_cast<WORD>(key);
  // The right Control key is the extended one of the pair.
  input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) |
                     (key == VK_RCONTROL ? KEYEVENTF_EXTENDEDKEY : 0);
  SendInput(1, &input, sizeof(input));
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
  HoldKey(key, true);
  {
    DialogUser dialog_user(std::move(user));
    Plugin().EditCompressionParameters(0, &format, 2, title);
    HoldKey(key, false);
    *found = dialog_user.found();
  }
  return title;
}

TEST(OptionsDialog, OkStoresWhatTheUserChose) {
  std::string reset_text;
  bool reset_enabled = true, default_disabled = false, no_change = false;
  int tooltips = 0;
  bool found = false;
  const std::string title = TitleAfterDialog(
      [&](HWND dialog) {
        no_change = IsDlgButtonChecked(dialog, 1008) == BST_CHECKED;
        default_disabled = Text(dialog, 2000) == "Default" &&
                           !IsWindowEnabled(GetDlgItem(dialog, 2000));
        tooltips = CountTooltips();
        Screenshot(dialog, "options-dialog");
        for (int id : {1013, 1002, 1004, 1007}) Click(dialog, id);
        reset_text = Text(dialog, 2000);
        reset_enabled = IsWindowEnabled(GetDlgItem(dialog, 2000)) != 0;
        Click(dialog, IDOK);
      },
      &found);
  ASSERT_TRUE(found) << "the dialog did not open";
  EXPECT_TRUE(no_change);
  EXPECT_TRUE(default_disabled);
  EXPECT_EQ(tooltips, 15);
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

TEST(OptionsDialog, RightControlOpensNothing) {
  AudioFormat format = {};
  char before[64] = {};
  Plugin().EditCompressionParameters(0, &format, 2, before);
  bool found = true;
  const std::string title =
      TitleAfterDialog([](HWND dialog) { Click(dialog, IDCANCEL); }, &found, VK_RCONTROL);
  EXPECT_FALSE(found);
  EXPECT_EQ(title, before);
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// The rows of the attributes dialog that EditAttributes (edit) shows for
// `format`, and its column count; the user clicks OK. `*found` tells whether
// the dialog came up.
Rows ListedRows(AudioFormat& format, int* columns, bool* found, const char* screenshot) {
  testing_support::OwnerWindow owner(300, 200, 640, 480);
  Rows rows;
  DialogUser user([&](HWND dialog) {
    HWND list = GetDlgItem(dialog, 1010);
    HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    *columns = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
      char key[800] = {}, value[3100] = {};
      LVITEMA item = {};
      item.pszText = key;
      item.cchTextMax = sizeof(key);
      SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
      item.iSubItem = 1;
      item.pszText = value;
      item.cchTextMax = sizeof(value);
      SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
      rows.emplace_back(key, value);
    }
    if (screenshot != nullptr) Screenshot(dialog, screenshot);
    Click(dialog, IDOK);
  });
  EXPECT_EQ(Plugin().EditAttributes(0, &format, 0, nullptr, nullptr), 0);
  *found = user.found();
  return rows;
}

TEST(AttributesDialog, ListsThePresentAttributesInBlockOrder) {
  const char* fixtures = std::getenv("TORVANE_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), std::string(fixtures) + "/apetag.wv", format, &error))
      << error;
  int columns = 0;
  bool found = false;
  const Rows rows = ListedRows(format, &columns, &found, "attributes-dialog");
  EXPECT_TRUE(found);
  host::ReleaseFormatBlocks(format);
  EXPECT_EQ(columns, 2);
  const Rows expected = {
      {"Title", "Tag Title"}, {"Comment", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"Artist", "Tag Artist"}, {"Genre", "Rock|Pop"}, {"Year", "2006"}};
  EXPECT_EQ(rows, expected);
}

// A block lent with exactly its stated size, whose count passes it: two
// whole entries, the second's key and value filling their fields without a
// terminator, and part of a third.
TEST(AttributesDialog, ListsOnlyTheWholeEntriesWithinTheirFields) {
  constexpr int32_t kEntry = 3770;
  const int32_t size = 4 + 2 * kEntry + 1000;
  auto* block = static_cast<FileAttributes*>(host::HostAllocate(size, 1));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0, size);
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
  int columns = 0;
  bool found = false;
  const Rows rows = ListedRows(format, &columns, &found, nullptr);
  EXPECT_TRUE(found);
  host::ReleaseFormatBlocks(format);
  const Rows expected = {{"title", "A Title"},
                         {std::string(769, 'K'), std::string(3000, 'v')}};
  EXPECT_EQ(rows, expected);
}

}  // namespace
