#pragma once
// The window server the application's windows are shown by, as far as the platform views need it.
//
// On X11, translucent windows look translucent only while a compositing manager runs; without one the
// server shows their transparent pixels as black, so a window that is not rectangular must be shaped
// instead. Other platforms (Wayland, the offscreen platform of tests and galleries) always compose.
//
// Main thread only; needs a QGuiApplication.

struct xcb_connection_t;

// The application's connection to the X server, or nullptr when it does not run on X11.
xcb_connection_t* NSWindowServerConnection();

// A view asked Qt to repaint it in this pass of the event loop: Qt writes its window image and
// flushes the connection in the next pass, before the loop waits. Copies asked for in this pass
// (`NSWindowServerCopySoon`) then go out in Qt's write instead of in one of their own.
void NSWindowServerRepaintFollows();

// Copies the `width` x `height` pixels at the top left of `source` onto `destination` at (`x`, `y`)
// through `gc` before the event loop next waits. When a repaint follows in this pass, or the copy is
// `ordered` after requests of this connection that the server may not have handled yet, it goes out
// on the application's connection (in Qt's write when a repaint follows); otherwise in one write of its
// own on a second connection to the same X server, which only ever carries copies: libxcb waits for
// the socket before every write it makes, one more system call on each frame of an animation. Nothing
// without an X connection.
void NSWindowServerCopySoon(unsigned source, unsigned destination, unsigned gc, int x, int y, int width, int height,
                            bool ordered);
// Writes made on the second connection so far, for tests and diagnostics.
long long NSWindowServerDirectWrites();

// Whether transparent pixels of a window show what lies below it: true off X11, and on X11 while a
// compositing manager owns the screen (it may start or stop at any time: ask again before relying on it).
bool NSWindowServerComposites();
