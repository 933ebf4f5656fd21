// Where a conversion batch writes its files and what it does with a file that is
// already there. The values live in the settings store (section "Destination") and
// change only through the setters, each of which writes its key at once and announces
// the new value. The specific folder always ends with '/' when it is not empty.
// UI thread only; the signals fire on the caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include <boost/signals2.hpp>

#include "core/interface_ref.h"

KO_DECLARE_SERVICE(IKoEncodingDestination, "KoEncodingDestination", KoEncodingDestinationEmpty)

enum DestinationFolderType : int32_t {
    kDestinationSourceFolder = 0,    // beside the source track
    kDestinationSpecificFolder = 1,  // in the chosen folder
};

enum DestinationIfExist : int32_t {
    kIfExistOverwrite = 0,
    kIfExistSkip = 1,
    kIfExistAsk = 2,
    kIfExistAddNumber = 3,
};

class IKoEncodingDestination {
public:
    using TypeChangedSignal = boost::signals2::signal<void(const DestinationFolderType&)>;
    using FolderChangedSignal = boost::signals2::signal<void(const std::wstring&)>;
    using IfExistChangedSignal = boost::signals2::signal<void(const DestinationIfExist&)>;
    using Position = boost::signals2::connect_position;

    virtual DestinationFolderType GetType() = 0;
    // A value of 2 or more, or the current one, is ignored.
    virtual void SetType(DestinationFolderType value) = 0;
    virtual boost::signals2::connection ConnectTypeChanged(const TypeChangedSignal::slot_type& slot,
                                                           Position at = boost::signals2::at_back) = 0;
    virtual std::wstring GetFolder() = 0;
    // Empty is ignored; a '/' is appended when missing; an unchanged folder is ignored.
    virtual void SetFolder(const std::wstring& folder) = 0;
    virtual boost::signals2::connection ConnectFolderChanged(const FolderChangedSignal::slot_type& slot,
                                                             Position at = boost::signals2::at_back) = 0;
    virtual DestinationIfExist GetIfExist() = 0;
    // A value above 3, or the current one, is ignored.
    virtual void SetIfExist(DestinationIfExist value) = 0;
    virtual boost::signals2::connection ConnectIfExistChanged(const IfExistChangedSignal::slot_type& slot,
                                                              Position at = boost::signals2::at_back) = 0;
    virtual ~IKoEncodingDestination() = default;
};

// Without a destination service a batch skips every existing file.
class KoEncodingDestinationEmpty : public IKoEncodingDestination {
public:
    DestinationFolderType GetType() override { return kDestinationSourceFolder; }
    void SetType(DestinationFolderType) override {}
    boost::signals2::connection ConnectTypeChanged(const TypeChangedSignal::slot_type&, Position) override {
        return {};
    }
    std::wstring GetFolder() override { return {}; }
    void SetFolder(const std::wstring&) override {}
    boost::signals2::connection ConnectFolderChanged(const FolderChangedSignal::slot_type&,
                                                     Position) override {
        return {};
    }
    DestinationIfExist GetIfExist() override { return kIfExistSkip; }
    void SetIfExist(DestinationIfExist) override {}
    boost::signals2::connection ConnectIfExistChanged(const IfExistChangedSignal::slot_type&,
                                                      Position) override {
        return {};
    }
};

// Start-up parameters of "KoEncodingDestination": "DefaultFolder" (the folder when none
// is stored; else the user's Music folder) and "OnlySpecific" (not 0: the type is the
// specific folder at start, whatever is stored).
class EncodingDestination : public IKoEncodingDestination {
public:
    explicit EncodingDestination(IKoQueryInterface& mgr);

    DestinationFolderType GetType() override { return type_; }
    void SetType(DestinationFolderType value) override;
    boost::signals2::connection ConnectTypeChanged(const TypeChangedSignal::slot_type& slot,
                                                   Position at = boost::signals2::at_back) override;
    std::wstring GetFolder() override { return folder_; }
    void SetFolder(const std::wstring& folder) override;
    boost::signals2::connection ConnectFolderChanged(const FolderChangedSignal::slot_type& slot,
                                                     Position at = boost::signals2::at_back) override;
    DestinationIfExist GetIfExist() override { return ifExist_; }
    void SetIfExist(DestinationIfExist value) override;
    boost::signals2::connection ConnectIfExistChanged(const IfExistChangedSignal::slot_type& slot,
                                                      Position at = boost::signals2::at_back) override;

private:
    TypeChangedSignal typeChanged_;
    FolderChangedSignal folderChanged_;
    IfExistChangedSignal ifExistChanged_;
    IKoQueryInterface& mgr_;
    DestinationIfExist ifExist_ = kIfExistSkip;
    DestinationFolderType type_ = kDestinationSpecificFolder;
    std::wstring folder_;
};
