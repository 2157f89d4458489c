// Test-only: presses and releases the keys named by their keysyms ("6", "Return"), in order, as one batch of XTest
// requests written at once. The X server then stamps them all within the same moment, as a barcode scanner's burst
// arrives; a tool that pauses or waits for the server between keys lets a loaded machine spread them apart.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    if (!display) {
        std::fprintf(stderr, "x_key_burst: no X display\n");
        return 2;
    }
    // Every key code first: the lookups may ask the server, which must not happen between the keys.
    std::vector<KeyCode> codes;
    for (int i = 1; i < argc; ++i) {
        const KeySym sym = XStringToKeysym(argv[i]);
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display.get(), sym);
        if (code == 0) {
            std::fprintf(stderr, "x_key_burst: no key for %s\n", argv[i]);
            return 1;
        }
        codes.push_back(code);
    }
    for (const KeyCode code : codes) {
        XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    }
    // Answers once the server has taken them all.
    XSync(display.get(), False);
    return 0;
}
