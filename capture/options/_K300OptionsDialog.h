#pragma once

#include <string>

#include "options/COptionsDialog.h"

// The driver options of the K300 scanner model, read and written through the control's driver
// option set, followed by the options of the control's device where the control describes them.
class _K300OptionsDialog : public COptionsDialog {
public:
    std::string GetOptionValue(const std::string& section, const std::string& key) override;
    bool SetOptionValue(const std::string& section, const std::string& key,
                        const std::string& value) override;
    void BuildOptions() override;

private:
    void AddDeviceOptions();
};
