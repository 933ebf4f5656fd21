#include "platform/window/toolkit_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <memory>

namespace win {
namespace {

struct State {
    std::unique_ptr<QTranslator> translator;
    std::string code;
};

State& Current() {
    static State state;
    return state;
}

// "pt-BR" -> the locale of Portuguese in Brazil; a bare language keeps the system's country when
// the language is spoken there (German on an Austrian system: Austrian dates).
QLocale LocaleFor(const std::string& code) {
    QString name = QString::fromStdString(code);
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QLocale chosen(name.isEmpty() ? QStringLiteral("en") : name);
    const QLocale system = QLocale::system();
    if (chosen.language() == system.language() && !name.contains(QLatin1Char('_'))) return system;
    if (name.contains(QLatin1Char('_'))) return chosen;
    const QLocale here(chosen.language(), system.territory());
    return here.language() == chosen.language() ? here : chosen;
}

}  // namespace

bool SetToolkitLanguage(const std::string& code) {
    State& state = Current();
    QCoreApplication* app = QCoreApplication::instance();
    const QLocale locale = LocaleFor(code);
    QLocale::setDefault(locale);

    // The old translation goes first: a language Qt has no texts for falls back to English.
    if (state.translator && app) app->removeTranslator(state.translator.get());
    state.translator.reset();
    state.code = code;
    if (locale.language() == QLocale::English) return true;

    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) return false;
    if (app) app->installTranslator(translator.get());
    state.translator = std::move(translator);
    return true;
}

std::string ToolkitLanguage() {
    return Current().code;
}

}  // namespace win
