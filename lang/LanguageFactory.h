// Makes a language object from its name ("English", "Deutsch", "Srpski",
// "Srpski_Cyr"). Names are matched exactly, byte by byte.
#pragma once

#include "Language.h"

#include <map>
#include <memory>
#include <string>

class LanguageFactory {
public:
    using Creator = std::unique_ptr<ILanguage> (*)();

    // The one factory, holding the four languages; built on first use.
    static LanguageFactory& Instance();

    // Adds `name`, or replaces the creator already stored under it.
    void Add(const std::string& name, Creator creator);
    // A new object of the language called exactly `name`; null for any other name.
    std::unique_ptr<ILanguage> Create(const std::string& name) const;

private:
    LanguageFactory() = default;
    // std::string orders byte-wise, so a prefix sorts before its extensions
    // and lookups are case-sensitive.
    std::map<std::string, Creator> m_creators;
};
