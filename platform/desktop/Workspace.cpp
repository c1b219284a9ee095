#include "platform/desktop/Workspace.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/sys/StandardPaths.hpp"

namespace platform::desktop {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> applicationFolders() {
    std::vector<fs::path> folders{platform::sys::applicationSupportDirectory() / "applications"};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::stringstream stream(list);
    std::string item;
    while (std::getline(stream, item, ':'))
        if (!item.empty() && item[0] == '/') folders.push_back(fs::path(item) / "applications");
    return folders;
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<unsigned long> windowProperty(Display* display, Window window, const char* name, Atom type) {
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) return std::nullopt;
    Atom actualType;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 1, False, type, &actualType, &format, &count, &remaining,
                           &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<unsigned long> value;
    if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return value;
}

}  // namespace

std::optional<fs::path> desktopFileForClass(const std::string& windowClass) {
    if (!isPlainName(windowClass)) return std::nullopt;
    std::string lower = windowClass;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const auto& folder : applicationFolders()) {
        for (const auto& name : {windowClass, lower}) {
            const auto file = folder / (name + ".desktop");
            std::error_code error;
            if (fs::is_regular_file(file, error)) return file;
        }
    }
    return std::nullopt;
}

std::optional<std::string> desktopFileValue(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    const std::string prefix = key + "=";
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inEntry = line.rfind("[Desktop Entry]", 0) == 0;
            continue;
        }
        if (inEntry && line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return std::nullopt;
}

std::optional<std::string> desktopFileName(const fs::path& file) {
    return desktopFileValue(file, "Name");
}

std::optional<fs::path> desktopFileWithName(const std::string& name) {
    if (name.empty()) return std::nullopt;
    for (const auto& folder : applicationFolders()) {
        std::error_code error;
        fs::directory_iterator it(folder, error), end;
        std::vector<fs::path> files;
        for (; !error && it != end; it.increment(error))
            if (it->path().extension() == ".desktop") files.push_back(it->path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            if (desktopFileName(file) == name) return file;
    }
    return std::nullopt;
}

std::optional<RunningApplication> frontmostApplication(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return std::nullopt;
    std::optional<RunningApplication> result;
    const auto active = windowProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active && *active != None) {
        const Window window = *active;
        XClassHint hint{};
        std::string instance, windowClass;
        // A window that went away meanwhile gives an X error; ignore it.
        auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (XGetClassHint(display, window, &hint)) {
            if (hint.res_name) instance = hint.res_name;
            if (hint.res_class) windowClass = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        const auto pid = windowProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
        XSync(display, False);
        XSetErrorHandler(previous);

        RunningApplication app;
        if (pid) app.pid = pid_t(*pid);
        auto file = desktopFileForClass(windowClass);
        if (!file) file = desktopFileForClass(instance);
        if (file) {
            app.bundleID = file->stem().string();
            app.name = desktopFileName(*file).value_or("");
        }
        if (app.name.empty()) app.name = !windowClass.empty() ? windowClass : instance;
        if (!app.name.empty() || app.pid) result = app;
    }
    XCloseDisplay(display);
    return result;
}

namespace {

/// The windows of the display, front-most first: the window manager's
/// stacking list, else the root's children in stacking order.
std::vector<Window> windowsFrontFirst(Display* display) {
    std::vector<Window> windows;
    const Window root = DefaultRootWindow(display);
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", True);
    if (stacking != None) {
        Atom actualType;
        int format;
        unsigned long count, remaining;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, root, stacking, 0, 1 << 16, False, XA_WINDOW, &actualType, &format,
                               &count, &remaining, &data) == Success &&
            data) {
            if (format == 32) {
                const auto* list = reinterpret_cast<const unsigned long*>(data);
                windows.assign(list, list + count);
            }
            XFree(data);
        }
    }
    if (windows.empty()) {
        Window rootReturn, parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children) {
            windows.assign(children, children + count);
            XFree(children);
        }
    }
    std::reverse(windows.begin(), windows.end());
    return windows;
}

/// A normal application window: no window type, or the normal type.
bool isNormalWindow(Display* display, Window window) {
    const auto type = windowProperty(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (!type) return true;
    const Atom normal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", True);
    return normal != None && *type == normal;
}

}  // namespace

std::optional<WindowFrame> frontNormalWindowFrame(pid_t pid, const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return std::nullopt;
    // Windows may go away while they are read; their errors are ignored.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<WindowFrame> frame;
    const Window root = DefaultRootWindow(display);
    for (Window window : windowsFrontFirst(display)) {
        const auto owner = windowProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
        if (!owner || pid_t(*owner) != pid) continue;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes)) continue;
        if (attributes.map_state != IsViewable || attributes.override_redirect) continue;
        if (!isNormalWindow(display, window)) continue;
        int x = 0, y = 0;
        Window child;
        if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) break;
        frame = WindowFrame{x, y, attributes.width, attributes.height};
        break;
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return frame;
}

bool hasCompositingManager(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return false;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    const bool running = XGetSelectionOwner(display, atom) != None;
    XCloseDisplay(display);
    return running;
}

}  // namespace platform::desktop
