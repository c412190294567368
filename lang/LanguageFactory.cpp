/*
 * Turns a language name into a new language object through a map of creator functions, filled with
 * the four languages the first time Instance is called; Create looks the name up and calls its
 * creator.
 */
#include "LanguageFactory.h"

namespace {

template <class Language>
std::unique_ptr<ILanguage> Make() {
    return std::make_unique<Language>();
}

}  // namespace

LanguageFactory& LanguageFactory::Instance() {
    static LanguageFactory factory = [] {
        LanguageFactory made;
        made.Add("English", &Make<English>);
        made.Add("Srpski", &Make<Srpski>);
        made.Add("Srpski_Cyr", &Make<Srpski_Cyr>);
        made.Add("Deutsch", &Make<Deutsch>);
        return made;
    }();
    return factory;
}

void LanguageFactory::Add(const std::string& name, Creator creator) {
    m_creators[name] = creator;
}

std::unique_ptr<ILanguage> LanguageFactory::Create(const std::string& name) const {
    const auto found = m_creators.find(name);
    // Add accepts a null creator, so a name stored with null also yields null rather than a call
    // through null.
    if (found == m_creators.end() || found->second == nullptr) return nullptr;
    return found->second();
}
