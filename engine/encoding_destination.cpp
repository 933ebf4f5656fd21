/*
 * Builds the batch destination from the settings store, the start-up parameters and a fallback
 * folder, then keeps each value in step with the store. The constructor reads each value once and
 * replaces an out-of-range stored number with a default. Each setter ignores a value that is out
 * of range or equal to the current one; otherwise it stores the value, writes its key and fires
 * its signal.
 */
#include "engine/encoding_destination.h"

#include "core/settings.h"
#include "engine/encoding_constants.h"

namespace {

// Adds '/' only when it is missing, so "C:/Music" and "C:/Music/" compare equal in SetFolder; an
// empty folder stays empty.
std::wstring WithSeparator(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'/') folder += L'/';
    return folder;
}

}  // namespace

EncodingDestination::EncodingDestination(IKoQueryInterface& mgr) : mgr_(mgr) {
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, kScopeEncodingDestination).Get();
    auto params = mgr_.GetInitParam(kScopeEncodingDestination);

    // A stored number outside 0..3, such as 7 or -1, falls back to skipping existing files.
    const int32_t ifExist = settings->GetInt(kKeyDestinationIfExist, kIfExistSkip);
    ifExist_ = ifExist < kIfExistOverwrite || ifExist > kIfExistAddNumber
                   ? kIfExistSkip
                   : static_cast<DestinationIfExist>(ifExist);

    // A folder found here rather than in the store is not written back: the user has
    // not chosen it.
    std::wstring folder = settings->GetString(kKeyDestinationFolder, {});
    // The folder is chosen in this order: the stored one, then the DefaultFolder parameter, then
    // the user's Music folder.
    if (folder.empty() && params) folder = params->GetString(kParamDefaultFolder, {});
    if (folder.empty()) folder = settings->GetKnownFolder(kCsidlMyMusic, kFolderIdMusic);
    folder_ = WithSeparator(folder);

    // OnlySpecific overrides the stored type without writing it back, so the stored choice returns
    // once the parameter is gone.
    if (params && params->GetInt(kParamOnlySpecific, 0) != 0) {
        type_ = kDestinationSpecificFolder;
    } else {
        const int32_t type = settings->GetInt(kKeyDestinationType, kDestinationSpecificFolder);
        type_ = type < kDestinationSourceFolder || type > kDestinationSpecificFolder
                    ? kDestinationSpecificFolder
                    : static_cast<DestinationFolderType>(type);
    }
}

void EncodingDestination::SetType(DestinationFolderType value) {
    // The unsigned cast turns a negative value into a large one, so only 0 and 1 pass; -1 becomes
    // 4294967295.
    if (static_cast<uint32_t>(value) >= 2 || value == type_) return;
    type_ = value;
    KoInterfaceRef<IKoProgramSettings>(mgr_, kScopeEncodingDestination)
        .Get()
        ->SetInt(kKeyDestinationType, type_);
    typeChanged_(type_);
}

boost::signals2::connection EncodingDestination::ConnectTypeChanged(const TypeChangedSignal::slot_type& slot,
                                                                    Position at) {
    return typeChanged_.connect(slot, at);
}

void EncodingDestination::SetFolder(const std::wstring& folder) {
    if (folder.empty()) return;
    std::wstring value = WithSeparator(folder);
    // The comparison is made after the separator is added, so passing "a" when the folder is "a/"
    // changes nothing.
    if (value == folder_) return;
    folder_ = std::move(value);
    KoInterfaceRef<IKoProgramSettings>(mgr_, kScopeEncodingDestination)
        .Get()
        ->SetString(kKeyDestinationFolder, folder_);
    folderChanged_(folder_);
}

boost::signals2::connection EncodingDestination::ConnectFolderChanged(
    const FolderChangedSignal::slot_type& slot, Position at) {
    return folderChanged_.connect(slot, at);
}

void EncodingDestination::SetIfExist(DestinationIfExist value) {
    // As in SetType, the unsigned cast rejects negatives, so only 0..3 are accepted.
    if (static_cast<uint32_t>(value) > kIfExistAddNumber || value == ifExist_) return;
    ifExist_ = value;
    KoInterfaceRef<IKoProgramSettings>(mgr_, kScopeEncodingDestination)
        .Get()
        ->SetInt(kKeyDestinationIfExist, ifExist_);
    ifExistChanged_(ifExist_);
}

boost::signals2::connection EncodingDestination::ConnectIfExistChanged(
    const IfExistChangedSignal::slot_type& slot, Position at) {
    return ifExistChanged_.connect(slot, at);
}
