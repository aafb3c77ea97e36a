// Types and clicks on KWin as a person would, through its fake-input
// protocol: KWin's virtual seat has no device of its own to send them from.
//   fake_input key Return|Tab|Escape|alt+s...   presses the keys, then lets go
//   fake_input type TEXT                        lower-case letters, digits, '.'
//   fake_input click X Y                        the left button at (X, Y)
// Several actions may follow one another on one command line.
#include "fake-input-client-protocol.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

org_kde_kwin_fake_input* fakeInput = nullptr;
std::uint32_t fakeInputVersion = 0;

void global(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        fakeInputVersion = version < 4 ? version : 4;
        fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, fakeInputVersion));
    }
}

void globalRemove(void*, wl_registry*, std::uint32_t)
{}

const std::map<std::string, std::uint32_t> namedKeys = {
    {"Return", KEY_ENTER}, {"Tab", KEY_TAB},       {"Escape", KEY_ESC},      {"space", KEY_SPACE},
    {"alt", KEY_LEFTALT},  {"ctrl", KEY_LEFTCTRL}, {"shift", KEY_LEFTSHIFT}, {"super", KEY_LEFTMETA},
    {"F4", KEY_F4},        {"F10", KEY_F10},       {"period", KEY_DOT},
};

bool keyCode(const std::string& name, std::uint32_t& code)
{
    static const char letters[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
    if (auto found = namedKeys.find(name); found != namedKeys.end()) {
        code = found->second;
        return true;
    }
    if (name.size() != 1)
        return false;
    const char c = name[0];
    if (c >= '1' && c <= '9') {
        code = KEY_1 + static_cast<std::uint32_t>(c - '1');
        return true;
    }
    if (c == '0' || c == '.') {
        code = c == '0' ? KEY_0 : KEY_DOT;
        return true;
    }
    for (std::uint32_t i = 0; i < sizeof letters - 1; ++i) {
        if (letters[i] == c) {
            code = KEY_Q + i;
            return true;
        }
    }
    return false;
}

// Each event reaches KWin before the next is sent, and the program has a
// moment to act on it, as between a person's key presses.
void settle(wl_display* display)
{
    wl_display_roundtrip(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool pressAll(wl_display* display, const std::vector<std::uint32_t>& codes)
{
    for (std::uint32_t code : codes) {
        org_kde_kwin_fake_input_keyboard_key(fakeInput, code, WL_KEYBOARD_KEY_STATE_PRESSED);
        settle(display);
    }
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        org_kde_kwin_fake_input_keyboard_key(fakeInput, *code, WL_KEYBOARD_KEY_STATE_RELEASED);
        settle(display);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::perror("fake_input: cannot connect to the Wayland compositor");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener listener = {global, globalRemove};
    wl_registry_add_listener(registry, &listener, nullptr);
    wl_display_roundtrip(display);
    if (!fakeInput || fakeInputVersion < 4) {
        std::fprintf(stderr, "fake_input: the compositor offers no org_kde_kwin_fake_input version 4 (has %u)\n",
                     fakeInputVersion);
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput, "zq e2e", "drives the program under test");
    settle(display);

    for (int i = 1; i < argc; ++i) {
        const std::string action = argv[i];
        if (action == "key" && i + 1 < argc) {
            std::istringstream chord(argv[++i]);
            std::vector<std::uint32_t> codes;
            for (std::string name; std::getline(chord, name, '+');) {
                std::uint32_t code = 0;
                if (!keyCode(name, code)) {
                    std::fprintf(stderr, "fake_input: no such key: %s\n", name.c_str());
                    return 2;
                }
                codes.push_back(code);
            }
            pressAll(display, codes);
        } else if (action == "type" && i + 1 < argc) {
            for (char c : std::string(argv[++i])) {
                std::uint32_t code = 0;
                if (!keyCode(std::string(1, c), code)) {
                    std::fprintf(stderr, "fake_input: cannot type '%c'\n", c);
                    return 2;
                }
                pressAll(display, {code});
            }
        } else if (action == "click" && i + 2 < argc) {
            const double x = std::stod(argv[i + 1]);
            const double y = std::stod(argv[i + 2]);
            i += 2;
            org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_double(x), wl_fixed_from_double(y));
            settle(display);
            org_kde_kwin_fake_input_button(fakeInput, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
            settle(display);
            org_kde_kwin_fake_input_button(fakeInput, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
            settle(display);
        } else {
            std::fprintf(stderr, "fake_input: cannot read the action at '%s'\n", argv[i]);
            return 2;
        }
    }
    const bool sent = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    if (!sent) {
        std::fprintf(stderr, "fake_input: the compositor closed the connection\n");
        return 1;
    }
    return 0;
}
