#include "core/store_texts.h"

#include "platform/text.h"

namespace {

std::wstring SyntaxText(platform::StoreSyntax what) {
    using platform::StoreSyntax;
    switch (what) {
        case StoreSyntax::kNotRegistryFile:
            return kStoreNotRegistryFile.Load();
        case StoreSyntax::kUnterminatedKey:
            return kStoreUnterminatedKey.Load();
        case StoreSyntax::kBadKeyName:
            return kStoreBadKeyName.Load();
        case StoreSyntax::kUnexpectedText:
            return kStoreUnexpectedText.Load();
        case StoreSyntax::kValueOutsideKey:
            return kStoreValueOutsideKey.Load();
        case StoreSyntax::kBadValueName:
            return kStoreBadValueName.Load();
        case StoreSyntax::kMissingEquals:
            return kStoreMissingEquals.Load();
        case StoreSyntax::kBadTextValue:
            return kStoreBadTextValue.Load();
        case StoreSyntax::kBadDwordValue:
            return kStoreBadDwordValue.Load();
        case StoreSyntax::kBadValueType:
            return kStoreBadValueType.Load();
        case StoreSyntax::kBadHexValue:
            return kStoreBadHexValue.Load();
        case StoreSyntax::kUnterminatedHexValue:
            return kStoreUnterminatedHexValue.Load();
        case StoreSyntax::kBadHexBytes:
            return kStoreBadHexBytes.Load();
        case StoreSyntax::kBadValueData:
            return kStoreBadValueData.Load();
    }
    return platform::FromUtf8(platform::StoreSyntaxText(what));
}

std::wstring CauseText(const platform::StoreDetail& detail) {
    using platform::StoreCause;
    const std::wstring reason = platform::FromUtf8(detail.reason);
    switch (detail.cause) {
        case StoreCause::kNone:
            return {};
        case StoreCause::kCannotOpen:
            return reason.empty() ? kStoreCannotOpen.Load() : kStoreCannotOpenWhy.Format({reason});
        case StoreCause::kCannotExamine:
            return kStoreCannotExamine.Format({reason});
        case StoreCause::kTooLarge:
            return kStoreTooLarge.Load();
        case StoreCause::kNotAFile:
            return kStoreNotAFile.Load();
        case StoreCause::kCannotRead:
            return kStoreCannotRead.Format({reason});
        case StoreCause::kEmpty:
            return kStoreEmpty.Load();
        case StoreCause::kSyntax:
            return kStoreSyntaxLine.Format({detail.line, SyntaxText(detail.syntax)});
        case StoreCause::kFolderNotMade:
            return kStoreFolderNotMade.Format({reason});
        case StoreCause::kCannotLock:
            return kStoreCannotLock.Format({reason});
        case StoreCause::kCannotEncode:
            return kStoreCannotEncode.Load();
        case StoreCause::kSystem:
            return reason;
    }
    return platform::FromUtf8(detail.Text());
}

}  // namespace

std::wstring KoStoreReportText(const platform::StoreReport& report) {
    using platform::StoreProblem;
    const std::wstring file = platform::FromUtf8(report.file);
    const std::wstring why = CauseText(report.detail);
    const bool said = !why.empty();
    switch (report.problem) {
        case StoreProblem::kUnreadable:
            return said ? kStoreKeptAsideWhy.Format({file, why, file}) : kStoreKeptAside.Format({file, file});
        case StoreProblem::kUnreadableLeft:
            return said ? kStoreLeftWhy.Format({file, why}) : kStoreLeft.Format({file});
        case StoreProblem::kWriteFailed:
            return said ? kStoreNotSavedWhy.Format({file, why}) : kStoreNotSaved.Format({file});
        case StoreProblem::kPlaylistUnreadable:
            return said ? kStoreNoPlaylistWhy.Format({file, why}) : kStoreNoPlaylist.Format({file});
    }
    return platform::FromUtf8(report.text);
}
