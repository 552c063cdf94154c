// The dialog that edits a watched shop's schedule (every N hours, or daily at HH:MM) and its alert rules.
#pragma once

#include <QDialog>

#include "core/watch/WatchTypes.h"

class QCheckBox;
class QDoubleSpinBox;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace vantrel::gui {

class ScheduleDialog final : public QDialog {
    Q_OBJECT
public:
    ScheduleDialog(const QString& shop, const watch::Schedule& schedule, const watch::AlertRules& rules,
                   QWidget* parent = nullptr);

    watch::Schedule Schedule() const;
    watch::AlertRules Rules() const;

private:
    QRadioButton* every_ = nullptr;
    QRadioButton* daily_ = nullptr;
    QSpinBox* hours_ = nullptr;
    QTimeEdit* at_ = nullptr;
    QCheckBox* newItems_ = nullptr;
    QCheckBox* removedItems_ = nullptr;
    QCheckBox* titleChanged_ = nullptr;
    QCheckBox* runFailed_ = nullptr;
    QDoubleSpinBox* priceDrop_ = nullptr;
    QDoubleSpinBox* priceRise_ = nullptr;
    QDoubleSpinBox* dealsUp_ = nullptr;
    QSpinBox* dealsMin_ = nullptr;
};

}  // namespace vantrel::gui
