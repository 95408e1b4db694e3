/*
 * Shows one row's timestamp, source and description in read-only fields, each stacked under its
 * label. An OK button closes the dialog by accepting it.
 */
#include "CEntryDetailsDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace scentra {

CEntryDetailsDlg::CEntryDetailsDlg(const QString& timestamp, const QString& source,
                                   const QString& description, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Scentra"));
    auto* layout = new QVBoxLayout(this);
    timestamp_ = new QLineEdit(timestamp, this);
    source_ = new QLineEdit(source, this);
    description_ = new QPlainTextEdit(description, this);
    // Read-only fields still let the text be selected and copied, but not changed.
    timestamp_->setReadOnly(true);
    source_->setReadOnly(true);
    description_->setReadOnly(true);
    // The scroll bar is always shown and the field has a minimum size, so a long description has
    // room and can be scrolled.
    description_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    description_->setMinimumSize(420, 120);
    layout->addWidget(new QLabel(QStringLiteral("Timestamp"), this));
    layout->addWidget(timestamp_);
    layout->addWidget(new QLabel(QStringLiteral("Source"), this));
    layout->addWidget(source_);
    layout->addWidget(new QLabel(QStringLiteral("Description"), this));
    layout->addWidget(description_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace scentra
