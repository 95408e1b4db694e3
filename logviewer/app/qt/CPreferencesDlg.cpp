/*
 * Builds and runs the preferences dialog. The constructor lays out the required mail fields in a
 * group, then the Cc and refresh interval rows, the Static/Dynamic radio buttons and OK/Cancel.
 * Run fills the controls from ReadPreferencesForm and runs the dialog through the host. On OK it
 * gathers the edits into a PreferencesValues and passes them to WritePreferencesForm; on any other
 * result nothing is written. The access choice lives in accessType_, a string seeded from the form
 * values and replaced by the radio buttons' click handlers.
 */
#include "CPreferencesDlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "ModalHost.h"
#include "ViewerTexts.h"

namespace scentra {

namespace {

// The size is passed explicitly, so the whole string is converted in the locale's 8-bit encoding
// rather than stopping at a first null byte.
QString ToQString(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Uses the same local 8-bit encoding as ToQString, so values read into the controls and written
// back go through matching conversions.
std::string ToStd(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

}  // namespace

CPreferencesDlg::CPreferencesDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Scentra User Preferences"));
    auto* layout = new QVBoxLayout(this);

    auto* required = new QGroupBox(QStringLiteral("Required"), this);
    auto* requiredForm = new QFormLayout(required);
    company_ = new QLineEdit(required);
    to_ = new QLineEdit(required);
    replyTo_ = new QLineEdit(required);
    smtpServer_ = new QLineEdit(required);
    requiredForm->addRow(QStringLiteral("Default Company Name"), company_);
    requiredForm->addRow(QStringLiteral("Default To Email Address"), to_);
    requiredForm->addRow(QStringLiteral("Default Reply To Email Address"), replyTo_);
    requiredForm->addRow(QStringLiteral("Default SMTP Server"), smtpServer_);
    layout->addWidget(required);

    auto* optional = new QFormLayout;
    cc_ = new QLineEdit(this);
    optional->addRow(QStringLiteral("Default Cc Email Address"), cc_);
    interval_ = new QLineEdit(this);
    interval_->setAlignment(Qt::AlignCenter);
    // Only digits are accepted, and the empty string matches too, so the interval text may come
    // back empty; no upper bound is set on the number.
    interval_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), interval_));
    interval_->setMaximumWidth(80);
    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(interval_);
    intervalRow->addWidget(new QLabel(QStringLiteral("(seconds)"), this));
    intervalRow->addStretch();
    optional->addRow(QStringLiteral("Refresh Interval"), intervalRow);
    layout->addLayout(optional);

    auto* access = new QGroupBox(QStringLiteral("Log File Access"), this);
    auto* accessRow = new QHBoxLayout(access);
    static_ = new QRadioButton(QStringLiteral("Static"), access);
    dynamic_ = new QRadioButton(QStringLiteral("Dynamic"), access);
    accessRow->addWidget(static_);
    accessRow->addWidget(dynamic_);
    accessRow->addStretch();
    layout->addWidget(access);
    // The handler is on clicked, not toggled, so the setChecked call in Run does not fire it;
    // accessType_ changes only when the user clicks a button.
    connect(static_, &QRadioButton::clicked, this,
            [this] { accessType_ = std::string(texts::kStatic); });
    connect(dynamic_, &QRadioButton::clicked, this,
            [this] { accessType_ = std::string(texts::kDynamic); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(480);
}

bool CPreferencesDlg::Run(CPreferencesFile& preferences, ModalHost& host) {
    const PreferencesValues values = ReadPreferencesForm(preferences);
    company_->setText(ToQString(values.companyName));
    to_->setText(ToQString(values.toEmail));
    replyTo_->setText(ToQString(values.replyToEmail));
    smtpServer_->setText(ToQString(values.smtpServer));
    cc_->setText(ToQString(values.ccEmail));
    interval_->setText(ToQString(values.intervalText));
    // The checked button and accessType_ both come from the form values. Checking one
    // auto-exclusive sibling unchecks the other.
    accessType_ = values.accessType;
    (values.staticSelected ? static_ : dynamic_)->setChecked(true);

    // Cancel, Escape or closing the window all give a result other than Accepted, so the
    // preferences file is left untouched.
    if (host.Exec(*this) != QDialog::Accepted) {
        return false;
    }
    // staticSelected is not set here; the access choice is carried back only through accessType_.
    PreferencesValues confirmed;
    confirmed.companyName = ToStd(company_->text());
    confirmed.toEmail = ToStd(to_->text());
    confirmed.replyToEmail = ToStd(replyTo_->text());
    confirmed.smtpServer = ToStd(smtpServer_->text());
    confirmed.ccEmail = ToStd(cc_->text());
    confirmed.intervalText = ToStd(interval_->text());
    confirmed.accessType = accessType_;
    WritePreferencesForm(preferences, confirmed);
    return true;
}

}  // namespace scentra
