/*
 * Turns blocking D-Bus calls into plain values and walks over accessibility trees. Requests go
 * through `call`; replies that carry one value go on through `first`, while arrays and structures
 * are unpacked where they arrive. The session connection serves only the constructor, which uses
 * it to learn the address of the accessibility bus that later calls use. A failed call becomes an
 * empty string, list or optional, or false, so an element that vanishes during a walk looks
 * nameless and childless and does not end the walk.
 */
#include "VentoraScreenReader.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <deque>
#include <stdexcept>

#include "ZQTestSupport.h"

namespace ZQTest {

namespace {

const QString registry = QStringLiteral("org.a11y.atspi.Registry");
const QString desktopPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
const QString valueInterface = QStringLiteral("org.a11y.atspi.Value");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// The limit for one call, not for a walk: a walk makes several calls per element, so an
// application that stops answering can hold it far longer.
constexpr int callMilliseconds = 5000;
// Counts elements visited. The walks don't remember where they have been, so a tree that loops
// back on itself ends only here.
constexpr std::size_t walkLimit = 20000;

// QtDBus hands back the existing connection when a name is reused, so each connection needs a new
// name to be independent.
QString connectionName() {
  static int made = 0;
  return QStringLiteral("zq-screen-reader-%1").arg(++made);
}

// An error or a timeout also comes back as a message, of type ErrorMessage, so callers must check
// the type before reading arguments.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
  message.setArguments(arguments);
  return bus.call(message, QDBus::Block, callMilliseconds);
}

// Properties.Get wraps its result in a variant and methods such as GetRoleName do not; unwrapping
// here lets both be read alike. An error gives an invalid QVariant, which converts to an empty
// string or false.
QVariant first(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  QVariant value = reply.arguments().constFirst();
  if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  return value;
}

QVariant property(const QDBusConnection& bus, const ScreenReader::Element& element, const QString& interface,
                  const QString& name) {
  return first(call(bus, element.service, element.path, propertiesInterface, QStringLiteral("Get"), {interface, name}));
}

}  // namespace

// QCoreApplication keeps references to argc and argv, so these are static to outlive it. An
// instance made elsewhere is kept.
void ScreenReader::application() {
  static int argc = 1;
  static char name[] = "screen-reader";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

ScreenReader::ScreenReader(const std::string& sessionBus)
    : session_(QDBusConnection::connectToBus(QString::fromStdString(sessionBus), connectionName())),
      bus_(QStringLiteral("unconnected")) {
  if (!session_.isConnected()) throw std::runtime_error("cannot join the session bus: " + session_.lastError().message().toStdString());
  const QString launcher = QStringLiteral("org.a11y.Bus");
  const QString launcherPath = QStringLiteral("/org/a11y/bus");
  // What a screen reader says when it starts: applications turn their accessibility on for it.
  call(session_, launcher, launcherPath, propertiesInterface, QStringLiteral("Set"),
       {QStringLiteral("org.a11y.Status"), QStringLiteral("ScreenReaderEnabled"), QVariant::fromValue(QDBusVariant(true))});
  // The answer to the Set above is ignored; this call decides whether joining goes on. An error
  // reply also ends up as an empty address.
  const QString address = first(call(session_, launcher, launcherPath, launcher, QStringLiteral("GetAddress"))).toString();
  if (address.isEmpty()) throw std::runtime_error("the session has no accessibility bus");
  bus_ = QDBusConnection::connectToBus(address, connectionName());
  if (!bus_.isConnected()) throw std::runtime_error("cannot join the accessibility bus: " + bus_.lastError().message().toStdString());
}

std::unique_ptr<ScreenReader> ScreenReader::join(const std::string& sessionBus) {
  std::unique_ptr<ScreenReader> reader;
  // A failed attempt throws before the assignment, so `reader` stays null until a constructor has
  // completed.
  eventually([&] {
    try {
      reader = std::make_unique<ScreenReader>(sessionBus);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }, 15);
  return reader;
}

ScreenReader::~ScreenReader() {
  // The names are copied first because the next lines replace the members. Qt keeps a connection
  // open while a QDBusConnection still refers to it, so the members let go before the disconnects.
  const QString busName = bus_.name(), sessionName = session_.name();
  bus_ = QDBusConnection(QStringLiteral("unconnected"));
  session_ = QDBusConnection(QStringLiteral("unconnected"));
  QDBusConnection::disconnectFromBus(busName);
  QDBusConnection::disconnectFromBus(sessionName);
}

std::vector<ScreenReader::Element> ScreenReader::children(const Element& element) {
  std::vector<Element> found;
  const QDBusMessage reply = call(bus_, element.service, element.path, accessibleInterface, QStringLiteral("GetChildren"));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return found;
  // The array of (service, path) structures arrives undecoded. The const matters: it selects the
  // overloads of beginStructure and endStructure that read, not those that write.
  const auto list = reply.arguments().constFirst().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QString service;
    QDBusObjectPath path;
    list.beginStructure();
    list >> service >> path;
    list.endStructure();
    if (path.path() != QStringLiteral("/org/a11y/atspi/null")) found.push_back({service, path.path()});
  }
  list.endArray();
  return found;
}

QString ScreenReader::role(const Element& element) {
  return first(call(bus_, element.service, element.path, accessibleInterface, QStringLiteral("GetRoleName"))).toString();
}

QString ScreenReader::name(const Element& element) { return property(bus_, element, accessibleInterface, QStringLiteral("Name")).toString(); }

QString ScreenReader::description(const Element& element) {
  return property(bus_, element, accessibleInterface, QStringLiteral("Description")).toString();
}

bool ScreenReader::has(const Element& element, State state) {
  const QDBusMessage reply = call(bus_, element.service, element.path, accessibleInterface, QStringLiteral("GetState"));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  const auto words = reply.arguments().constFirst().value<QDBusArgument>();
  std::vector<std::uint32_t> bits;
  words.beginArray();
  while (!words.atEnd()) {
    std::uint32_t word = 0;
    words >> word;
    bits.push_back(word);
  }
  words.endArray();
  // The states are a bit set in 32-bit words: showing, 25, is bit 25 of word 0, and a state 35
  // would be bit 3 of word 1. A reply with too few words counts as not set.
  const auto index = std::size_t(state);
  return index / 32 < bits.size() && (bits[index / 32] >> (index % 32)) & 1u;
}

std::optional<ScreenReader::Element> ScreenReader::applicationNamed(const QString& wanted) {
  for (const Element& application : children({registry, desktopPath}))
    if (name(application) == wanted) return application;
  return std::nullopt;
}

std::optional<ScreenReader::Element> ScreenReader::find(const Element& root, const QString& wantedRole, const QString& wantedName,
                                                        bool showing) {
  std::deque<Element> queue{root};
  for (std::size_t visited = 0; !queue.empty() && visited < walkLimit; ++visited) {
    const Element element = queue.front();
    queue.pop_front();
    // Each test costs a call, so the order saves traffic: an empty role skips GetRoleName, and the
    // state is asked only after the name matches. An empty `wantedName` is no wildcard; it matches
    // elements whose name is empty.
    if ((wantedRole.isEmpty() || role(element) == wantedRole) && name(element) == wantedName &&
        (!showing || has(element, State::showing)))
      return element;
    for (const Element& child : children(element)) queue.push_back(child);
  }
  // Also reached at the walk limit, so none does not prove that the element is absent.
  return std::nullopt;
}

std::optional<ScreenReader::Element> ScreenReader::focused(const Element& root) {
  // The deepest: a list that has the focus holds the focused row.
  std::optional<Element> found;
  std::deque<Element> queue{root};
  for (std::size_t visited = 0; !queue.empty() && visited < walkLimit; ++visited) {
    const Element element = queue.front();
    queue.pop_front();
    // Breadth first means later finds are never shallower, so overwriting leaves the deepest: a
    // list at depth 3 gives way to its row at depth 4. At equal depth the later one wins. The root
    // itself is not reported.
    if (!(element == root) && has(element, State::focused)) found = element;
    for (const Element& child : children(element)) queue.push_back(child);
  }
  return found;
}

std::string ScreenReader::describe(const Element& root) {
  std::string text;
  std::vector<std::pair<Element, int>> stack{{root, 0}};
  for (std::size_t visited = 0; !stack.empty() && visited < walkLimit; ++visited) {
    // Copies the pair, since pop_back destroys the original.
    const auto [element, depth] = stack.back();
    stack.pop_back();
    text += std::string(std::size_t(depth) * 2, ' ') + role(element).toStdString() + " \"" + name(element).toStdString() + "\"" +
            (has(element, State::showing) ? "" : " (hidden)") + "\n";
    const auto below = children(element);
    // Pushed in reverse so that the first child is popped first: for children A and B, A and its
    // whole subtree are printed before B.
    for (auto child = below.rbegin(); child != below.rend(); ++child) stack.emplace_back(*child, depth + 1);
  }
  return text;
}

std::vector<QString> ScreenReader::actions(const Element& element) {
  std::vector<QString> names;
  const QDBusMessage reply = call(bus_, element.service, element.path, actionInterface, QStringLiteral("GetActions"));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return names;
  const auto list = reply.arguments().constFirst().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QString action, description, keys;
    list.beginStructure();
    // The three strings must be read in this order, though only the first is kept. Names stay in
    // reply order, because `act` uses their positions.
    list >> action >> description >> keys;
    list.endStructure();
    names.push_back(action);
  }
  list.endArray();
  return names;
}

// DoAction takes an index, not a name, so the list is fetched anew and searched; of two equal
// names the first runs.
bool ScreenReader::act(const Element& element, const QString& action) {
  const std::vector<QString> names = actions(element);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == action)
      return first(call(bus_, element.service, element.path, actionInterface, QStringLiteral("DoAction"), {int(i)})).toBool();
  return false;
}

// The coordinate type is passed as an unsigned 32-bit value because D-Bus signatures distinguish
// it from a plain int. The reply is a single structure of four ints, with no array around it.
std::optional<std::vector<int>> ScreenReader::extents(const Element& element) {
  // In screen coordinates (ATSPI_COORD_TYPE_SCREEN).
  const QDBusMessage reply = call(bus_, element.service, element.path, QStringLiteral("org.a11y.atspi.Component"),
                                  QStringLiteral("GetExtents"), {QVariant::fromValue(std::uint32_t(0))});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  const auto box = reply.arguments().constFirst().value<QDBusArgument>();
  int x = 0, y = 0, width = 0, height = 0;
  box.beginStructure();
  box >> x >> y >> width >> height;
  box.endStructure();
  return std::vector<int>{x, y, width, height};
}

std::optional<double> ScreenReader::value(const Element& element) {
  const QVariant current = property(bus_, element, valueInterface, QStringLiteral("CurrentValue"));
  bool ok = false;
  // `ok` tells a real 0 from a missing value: an invalid QVariant also converts to 0, but with
  // `ok` false.
  const double number = current.toDouble(&ok);
  return ok ? std::optional<double>(number) : std::nullopt;
}

bool ScreenReader::setValue(const Element& element, double value) {
  const QDBusMessage reply = call(bus_, element.service, element.path, propertiesInterface, QStringLiteral("Set"),
                                  {valueInterface, QStringLiteral("CurrentValue"), QVariant::fromValue(QDBusVariant(value))});
  // True means the call was answered without an error; the value is not read back, so use `value`
  // to see what the element now holds.
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace ZQTest
