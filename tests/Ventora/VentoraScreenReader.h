#pragma once
// A screen reader's view of the desktop, for the whole-machine tests: it joins the accessibility bus of
// a session (asking the session's bus launcher for it, and saying that a screen reader runs, as a
// screen reader does), walks the tree of each application from the registry's desktop, and acts on
// elements through their Action and Value interfaces. Speaks AT-SPI over D-Bus with QtDBus; needs a
// QCoreApplication (`ScreenReader::application()` makes one).

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ZQTest {

class ScreenReader {
 public:
  // An element: the bus name of its application and its object path.
  struct Element {
    QString service;
    QString path;
    bool operator==(const Element&) const = default;
  };

  // The states the tests read (AT-SPI's numbering).
  enum class State { checked = 4, enabled = 8, focused = 12, selected = 23, showing = 25, visible = 30 };

  // Makes the process's QCoreApplication once.
  static void application();

  // Joins the accessibility bus of the session whose bus is at `sessionBus`; throws std::runtime_error
  // saying what failed.
  explicit ScreenReader(const std::string& sessionBus);
  // One that joins it as soon as the session's accessibility bus is up (15 s at most); none when it
  // never came up.
  static std::unique_ptr<ScreenReader> join(const std::string& sessionBus);
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // The root of the application named `name`, once it has joined the bus.
  std::optional<Element> applicationNamed(const QString& name);
  // The first element below `root` (itself included), breadth first, with this role name ("push
  // button", "page tab", ...; any when empty) and accessible name that is showing on the screen (or
  // any, scrolled out of view too, unless `showing`).
  std::optional<Element> find(const Element& root, const QString& role, const QString& name, bool showing = true);
  // The element with the keyboard focus below `root` (the deepest, where a list and its row have it).
  std::optional<Element> focused(const Element& root);

  // The tree below `root` as text, one element a line ("role \"name\""), for failure messages.
  std::string describe(const Element& root);

  QString role(const Element& element);
  QString name(const Element& element);
  QString description(const Element& element);
  std::vector<Element> children(const Element& element);
  bool has(const Element& element, State state);
  std::vector<QString> actions(const Element& element);
  // Runs the action of that name; false when the element has none or refused.
  bool act(const Element& element, const QString& action);
  // Where the element says it is on the screen: x, y, width, height; none when it has no place.
  std::optional<std::vector<int>> extents(const Element& element);
  std::optional<double> value(const Element& element);
  bool setValue(const Element& element, double value);

 private:
  QDBusConnection session_;
  QDBusConnection bus_;
};

}  // namespace ZQTest
