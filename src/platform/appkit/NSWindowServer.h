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

// Flushes the connection before the event loop next waits: requests queued by several views in one
// pass of the loop go out in one write, without an event or a wakeup of their own. Nothing without an
// X connection.
void NSWindowServerFlushSoon();

// A view asked Qt to repaint it in this pass of the event loop: Qt writes its window image and
// flushes the connection in the next pass, before the loop waits. The flush asked for by
// `NSWindowServerFlushSoon` then waits for that pass, so that what views queued goes out in Qt's write
// instead of in one of its own just before it.
void NSWindowServerRepaintFollows();

// Whether transparent pixels of a window show what lies below it: true off X11, and on X11 while a
// compositing manager owns the screen (it may start or stop at any time: ask again before relying on it).
bool NSWindowServerComposites();
