// Prepstall: prepares a capture workstation before the thin-client installation. It takes no
// arguments, reports each failure on standard error and always ends with exit code 0.
#include <clocale>

#include "prereq/PrerequisiteStep.h"

int main() {
    // Error texts in the user's language, as the system gives them.
    std::setlocale(LC_ALL, "");
    prereq::RunPrerequisiteStep(prereq::InstalledFolders());
    return 0;
}
