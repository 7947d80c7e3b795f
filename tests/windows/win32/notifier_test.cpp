// Notifications under Wine: the icon really enters and leaves Wine's notification area, and a
// click on a balloon (the message the shell sends, simulated: Wine shows no balloons one could
// click) reaches the program with the label of the last notification shown.
#include "shell/win32/notifier.hpp"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zanfo::shell::win32 {
namespace {

// Whether the notification area holds the icon: only an icon it holds can be changed.
bool icon_present(HWND window, UINT id) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = id;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"?");
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(TrayIcon, IsInTheNotificationAreaForAsLongAsItLives) {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(window);
  EXPECT_FALSE(icon_present(window, 7));
  {
    auto icon = TrayIcon::add(window, 7, WM_APP + 9);
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon_present(window, 7));
    EXPECT_TRUE(icon->balloon(L"Zanfo", L"Um aviso"));
    EXPECT_TRUE(icon->restore());
    EXPECT_TRUE(icon_present(window, 7));
  }
  EXPECT_FALSE(icon_present(window, 7));
  ::DestroyWindow(window);
}

TEST(Notifier, AClickOnABalloonBringsBackTheWindowOfTheLastOne) {
  std::vector<std::string> clicked;
  auto notifier = Notifier::create([&](const std::string& label) { clicked.push_back(label); });
  ASSERT_TRUE(notifier);
  HWND window = notifier->window();
  auto event = [&](WORD what, WORD id = Notifier::icon_id) {
    ::SendMessageW(window, Notifier::callback_message, 0, MAKELPARAM(what, id));
  };
  // Nothing shown yet: no icon, and a click (forged) brings nothing back.
  EXPECT_FALSE(icon_present(window, Notifier::icon_id));
  event(NIN_BALLOONUSERCLICK);
  EXPECT_TRUE(clicked.empty());

  struct Step {
    const char* title;
    const char* body;
    const char* label;
    bool shown;
    WORD event;
    WORD id;
    std::optional<std::string> clicked;
  };
  const Step steps[] = {
      {"Alerta de preço", "PETR4 passou de R$ 40,00", "main", true, NIN_BALLOONUSERCLICK,
       Notifier::icon_id, "main"},
      {"Outro", "aviso", "janela-2", true, NIN_BALLOONTIMEOUT, Notifier::icon_id, std::nullopt},
      {"Outro", "aviso", "janela-3", true, NIN_BALLOONUSERCLICK, 2, std::nullopt},
      {"Outro", "aviso", "janela-4", true, NIN_BALLOONUSERCLICK, Notifier::icon_id, "janela-4"},
      {"", "só o texto", "janela-5", true, NIN_SELECT, Notifier::icon_id, "janela-5"},
      {"só o título", "", "janela-6", true, NIN_BALLOONUSERCLICK, Notifier::icon_id, "janela-6"},
      // Nothing to show: refused, and the last label stays.
      {"", "", "janela-7", false, NIN_BALLOONUSERCLICK, Notifier::icon_id, "janela-6"},
  };
  for (const auto& s : steps) {
    clicked.clear();
    EXPECT_EQ(notifier->notify(s.title, s.body, s.label), s.shown) << s.label;
    EXPECT_TRUE(icon_present(window, Notifier::icon_id));
    event(s.event, s.id);
    if (s.clicked) {
      EXPECT_EQ(clicked, std::vector<std::string>{*s.clicked}) << s.label;
    } else {
      EXPECT_TRUE(clicked.empty()) << s.label;
    }
  }
  // Texts longer than a balloon takes are cut rather than refused.
  EXPECT_TRUE(notifier->notify(std::string(200, 'a'), std::string(1000, 'b'), "main"));
}

}  // namespace
}  // namespace zanfo::shell::win32
