/*
 * Builds a dialog from a shop's schedule and alert rules and hands the edited values back through
 * Schedule() and Rules(). The constructor fills the widgets from the given values once. The two
 * getters read the widgets' current state, so they return whatever is shown when they are called.
 * Each input widget gets an object name equal to its Chinese label.
 */
#include "gui/watch/ScheduleDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace vantrel::gui {
namespace {

// Sets the widget's object name from the UTF-8 name and returns the same pointer, so creating and
// naming fit in one expression.
template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

// A percentage box from 0 to 1000 with one decimal. At 0 it shows the special text instead of a
// number. A negative rule value is raised to 0 here, so -5 opens as off. A value above 1000 is
// clamped by the spin box to 1000.
QDoubleSpinBox* Percent(const char* name, double value, QWidget* parent) {
    auto* box = Named(new QDoubleSpinBox(parent), name);
    box->setRange(0, 1000);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" %"));
    box->setSpecialValueText(QStringLiteral("关闭"));  // 0 turns the rule off
    box->setValue(std::max(value, 0.0));
    return box;
}

// The name serves as both the check box's label and its object name.
QCheckBox* Switch(const char* name, bool on, QWidget* parent) {
    auto* box = Named(new QCheckBox(QString::fromUtf8(name), parent), name);
    box->setChecked(on);
    return box;
}

}  // namespace

ScheduleDialog::ScheduleDialog(const QString& shop, const watch::Schedule& schedule, const watch::AlertRules& rules,
                               QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("监控设置"));
    setWindowTitle(QStringLiteral("监控设置 - ") + shop);

    auto* when = new QGroupBox(QStringLiteral("运行计划"), this);
    every_ = Named(new QRadioButton(QStringLiteral("每隔"), when), "每隔");
    daily_ = Named(new QRadioButton(QStringLiteral("每天"), when), "每天");
    hours_ = Named(new QSpinBox(when), "小时数");
    hours_->setRange(1, 168);
    hours_->setSuffix(QStringLiteral(" 小时"));
    at_ = Named(new QTimeEdit(when), "时刻");
    at_->setDisplayFormat(QStringLiteral("HH:mm"));
    // Any kind other than DailyAt is shown as "every N hours".
    const bool isDaily = schedule.kind == watch::Schedule::Kind::DailyAt;
    (isDaily ? daily_ : every_)->setChecked(true);
    // A daily schedule starts the hours box at 24, and an hourly one starts the time at 08:00, so
    // switching kinds shows a sensible value. Hours outside 1..168 are clamped by the spin box, so
    // 0 shows as 1.
    hours_->setValue(isDaily ? 24 : schedule.hours);
    // The minute of the day is split into hour and minute: 510 becomes 08:30.
    at_->setTime(isDaily ? QTime(schedule.minuteOfDay / 60, schedule.minuteOfDay % 60) : QTime(8, 0));
    auto* whenGrid = new QGridLayout(when);
    whenGrid->addWidget(every_, 0, 0);
    whenGrid->addWidget(hours_, 0, 1);
    whenGrid->addWidget(new QLabel(QStringLiteral("运行一次"), when), 0, 2);
    whenGrid->addWidget(daily_, 1, 0);
    whenGrid->addWidget(at_, 1, 1);
    whenGrid->addWidget(new QLabel(QStringLiteral("运行"), when), 1, 2);
    whenGrid->setColumnStretch(3, 1);
    // Only every_ is connected. Both radio buttons share the group box as parent, so they are
    // auto-exclusive and checking daily_ also toggles every_. The direct call sets the initial
    // enabled state.
    auto enable = [this] {
        hours_->setEnabled(every_->isChecked());
        at_->setEnabled(daily_->isChecked());
    };
    connect(every_, &QRadioButton::toggled, this, enable);
    enable();

    auto* what = new QGroupBox(QStringLiteral("提醒规则"), this);
    newItems_ = Switch("上新", rules.newItems, what);
    removedItems_ = Switch("下架", rules.removedItems, what);
    titleChanged_ = Switch("标题变更", rules.titleChanged, what);
    runFailed_ = Switch("运行失败或需要登录", rules.runFailed, what);
    priceDrop_ = Percent("降价幅度", rules.priceDropPercent, what);
    priceRise_ = Percent("涨价幅度", rules.priceRisePercent, what);
    dealsUp_ = Percent("销量涨幅", rules.dealsUpPercent, what);
    dealsMin_ = Named(new QSpinBox(what), "销量最少增加");
    dealsMin_->setRange(0, 1000000);
    // A negative minimum is shown as 0.
    dealsMin_->setValue(std::max(rules.dealsUpMin, 0));
    auto* switches = new QHBoxLayout;
    for (QCheckBox* box : {newItems_, removedItems_, titleChanged_, runFailed_}) {
        switches->addWidget(box);
    }
    switches->addStretch();
    auto* form = new QFormLayout(what);
    form->addRow(switches);
    form->addRow(QStringLiteral("售价下降至少："), priceDrop_);
    form->addRow(QStringLiteral("售价上涨至少："), priceRise_);
    form->addRow(QStringLiteral("30天成交上涨至少："), dealsUp_);
    form->addRow(QStringLiteral("且至少增加（笔）："), dealsMin_);
    form->addRow(new QLabel(QStringLiteral("幅度为 0 时不提醒该项。"), what));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("按钮"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(when);
    layout->addWidget(what);
    layout->addWidget(buttons);
}

// Only the chosen kind's field is set; the other keeps watch::Schedule's default. A time of 21:45
// gives minuteOfDay 21*60+45 = 1305.
watch::Schedule ScheduleDialog::Schedule() const {
    watch::Schedule schedule;
    if (daily_->isChecked()) {
        schedule.kind = watch::Schedule::Kind::DailyAt;
        schedule.minuteOfDay = at_->time().hour() * 60 + at_->time().minute();
    } else {
        schedule.kind = watch::Schedule::Kind::EveryHours;
        schedule.hours = hours_->value();
    }
    return schedule;
}

// The percentages come back as shown, one decimal; 0 means the rule is off, as the dialog's note
// says.
watch::AlertRules ScheduleDialog::Rules() const {
    watch::AlertRules rules;
    rules.newItems = newItems_->isChecked();
    rules.removedItems = removedItems_->isChecked();
    rules.titleChanged = titleChanged_->isChecked();
    rules.runFailed = runFailed_->isChecked();
    rules.priceDropPercent = priceDrop_->value();
    rules.priceRisePercent = priceRise_->value();
    rules.dealsUpPercent = dealsUp_->value();
    rules.dealsUpMin = dealsMin_->value();
    return rules;
}

}  // namespace vantrel::gui
