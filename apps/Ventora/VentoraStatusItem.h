#pragma once
// The application's menu-bar item: the spinning fan and the readout of the display the carousel
// shows, fed from the fan service's samples and the preferences. A click asks for the popover; the
// item's button stays highlighted while the popover is open. Assistive technology reads the button as
// "Ventora" with the readout's tool tip as its description; its Press and ShowMenu act as the primary
// and the secondary click.
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <functional>

class NSStatusItem;
class ZQFanMenuCarouselDriver;
class ZQFanPreferencesStore;
class ZQFanService;
class ZQFanStatusContentView;
class QTimer;
class QWidget;

class VentoraStatusItem final : public QObject {
  Q_OBJECT

 public:
  VentoraStatusItem(ZQFanService& fans, ZQFanPreferencesStore& preferences, ZQFanMenuCarouselDriver& carousel,
                    QObject* parent = nullptr);
  ~VentoraStatusItem() override;

  // The screen rectangle the popover hangs from: the strip's button, or the tray icon's place.
  QRect anchor() const;
  // The strip's button, whose primary click is `clicked`; null without a strip.
  QWidget* stripButton() const;
  void setHighlighted(bool highlighted);

 signals:
  // A primary click: the popover opens or closes.
  void clicked();
  // A secondary click: the fan window opens.
  void secondaryClicked();
  // The anchor moved or changed its size (the strip follows the readout's width).
  void anchorChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  ZQFanService& fans_;
  ZQFanPreferencesStore& preferences_;
  ZQFanMenuCarouselDriver& carousel_;
  QPointer<NSStatusItem> item_;
  QPointer<QObject> strip_;
  QPointer<ZQFanStatusContentView> content_;
};
