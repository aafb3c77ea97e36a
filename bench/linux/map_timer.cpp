// Starts a program and times it from the start to the mapping of its first
// top-level window, as the X server sees it. No window manager runs, so every
// top-level window is a child of the root and its MapNotify reaches a client
// that listens to the root's substructure.
//
// Usage: zq-bench-map-timer [--close-after MS] [--terminate] [--timeout MS] -- PROGRAM [ARG...]
// Prints one line: "map_seconds=S window=0xID exit=STATUS name=TITLE".
// After the map and MS milliseconds more it asks the window to close
// (WM_DELETE_WINDOW, as a window manager's close box) and waits for the
// program to end; a program that does not end in time is killed and the run
// fails. Exit status 0 only when the window mapped and the program ended by
// itself with status 0. With --terminate the program is sent SIGTERM instead
// of the close request, and ending by it counts as ending well: a Wine
// program takes two seconds to end after its window closes.

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

std::string windowName(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, atom(connection, "_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr);
    std::string name;
    if (reply && xcb_get_property_value_length(reply) == 0) {
        std::free(reply);
        reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
    }
    if (reply)
        name.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    for (char& c : name)
        if (c == ' ' || c == '\n')
            c = '_';
    return name;
}

void askToClose(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// Waits up to seconds for the child; true with its status when it ended.
bool waitChild(pid_t child, double seconds, int& status)
{
    const double end = now() + seconds;
    for (;;) {
        const pid_t result = waitpid(child, &status, WNOHANG);
        if (result == child)
            return true;
        if (result < 0 && errno != EINTR)
            return false;
        if (now() >= end)
            return false;
        usleep(2000);
    }
}

int usage()
{
    std::fprintf(stderr, "usage: zq-bench-map-timer [--close-after MS] [--timeout MS] -- PROGRAM [ARG...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    double closeAfter = 0;
    double timeout = 30;
    bool terminate = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg == "--terminate") {
            terminate = true;
            continue;
        }
        if (first + 1 >= argc)
            return usage();
        if (arg == "--close-after")
            closeAfter = std::atof(argv[++first]) / 1000;
        else if (arg == "--timeout")
            timeout = std::atof(argv[++first]) / 1000;
        else
            return usage();
    }
    if (first >= argc)
        return usage();

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "zq-bench-map-timer: cannot open the display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked, so the server listens before the program starts.
    if (xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask))) {
        std::fprintf(stderr, "zq-bench-map-timer: cannot listen to the root window (error %d)\n", error->error_code);
        return 1;
    }

    const double start = now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        close(xcb_get_file_descriptor(connection));
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "zq-bench-map-timer: cannot start %s: %s\n", argv[first], std::strerror(errno));
        _exit(127);
    }

    xcb_window_t mapped = XCB_WINDOW_NONE;
    double mappedAt = 0;
    int status = 0;
    bool ended = false;
    pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (mapped == XCB_WINDOW_NONE) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                // Override-redirect windows (menus, tool-tips) are not top-level windows.
                if (map->event == root && !map->override_redirect && mapped == XCB_WINDOW_NONE) {
                    mappedAt = now();
                    mapped = map->window;
                }
            }
            std::free(event);
        }
        if (mapped != XCB_WINDOW_NONE)
            break;
        if (xcb_connection_has_error(connection)) {
            std::fprintf(stderr, "zq-bench-map-timer: lost the display\n");
            break;
        }
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            std::fprintf(stderr, "zq-bench-map-timer: %s ended before mapping a window\n", argv[first]);
            break;
        }
        if (now() - start > timeout) {
            std::fprintf(stderr, "zq-bench-map-timer: no window within %.0f ms\n", timeout * 1000);
            break;
        }
        poll(&descriptor, 1, 5);
    }

    std::string name;
    if (mapped != XCB_WINDOW_NONE) {
        name = windowName(connection, mapped);
        const double closeAt = mappedAt + closeAfter;
        while (now() < closeAt && !ended) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
                std::free(event);
            if (waitpid(child, &status, WNOHANG) == child)
                ended = true;
            poll(&descriptor, 1, 5);
        }
        if (!ended && terminate) {
            kill(child, SIGTERM);
            ended = waitChild(child, 10, status);
            if (ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
                status = 0;
        } else if (!ended) {
            askToClose(connection, mapped);
            ended = waitChild(child, 10, status);
        }
    }
    bool killed = false;
    if (!ended) {
        kill(child, SIGTERM);
        if (!waitChild(child, 3, status)) {
            kill(child, SIGKILL);
            waitChild(child, 3, status);
        }
        killed = true;
    }
    xcb_disconnect(connection);

    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::printf("map_seconds=%.6f window=0x%x exit=%d name=%s\n", mapped ? mappedAt - start : -1.0,
                static_cast<unsigned>(mapped), exitStatus, name.empty() ? "-" : name.c_str());
    if (killed)
        std::fprintf(stderr, "zq-bench-map-timer: the program did not end after the close request; killed\n");
    return mapped != XCB_WINDOW_NONE && !killed && exitStatus == 0 ? 0 : 1;
}
