#pragma once

#include <string>

#include "options/COptionsDialog.h"

// The scanning control's generic options, read and written through its generic option set.
class CGenericOptionsDialog : public COptionsDialog {
public:
    std::string GetOptionValue(const std::string& section, const std::string& key) override;
    bool SetOptionValue(const std::string& section, const std::string& key,
                        const std::string& value) override;
    void BuildOptions() override;
};
