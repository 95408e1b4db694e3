#pragma once

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

namespace scentra {

// The details of one grid row: its timestamp, the name of its source and its description, each
// read-only.
class CEntryDetailsDlg : public QDialog {
public:
    CEntryDetailsDlg(const QString& timestamp, const QString& source, const QString& description,
                     QWidget* parent = nullptr);

    QLineEdit* TimestampEdit() const { return timestamp_; }
    QLineEdit* SourceEdit() const { return source_; }
    QPlainTextEdit* DescriptionEdit() const { return description_; }

private:
    QLineEdit* timestamp_ = nullptr;
    QLineEdit* source_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
};

}  // namespace scentra
