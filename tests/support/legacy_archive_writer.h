// Builds archives in the older serialization form that the program's 32-bit builds
// wrote (and that core/legacy_archive.h reads), from their layout: the header, the
// class information written the first time each class appears, object ids of tracked
// objects, counts and values. Tests make their fixtures with it, and can break any
// field on purpose.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/legacy_archive.h"

namespace testsupport {

class LegacyArchiveWriter {
public:
    enum class Form { kBinary, kText };

    explicit LegacyArchiveWriter(Form form = Form::kBinary, uint32_t libraryVersion = 10,
                                 LegacyArchiveWidths widths = {})
        : form_(form), library_(libraryVersion), widths_(widths) {
        String("serialization::archive");
        if (form_ == Form::kText) {
            Number(library_);
            return;
        }
        bytes_.push_back(static_cast<char>(library_));
        if (library_ >= 6) bytes_.push_back('\0');
        for (int size : {4, int{widths_.longType}, 4, 8}) bytes_.push_back(static_cast<char>(size));
        Fixed(1, 4);
    }

    LegacyArchiveWriter& Int(int32_t v) { return Value(static_cast<uint32_t>(v), 4, v); }
    LegacyArchiveWriter& ULong(uint64_t v) { return Value(v, widths_.longType, static_cast<int64_t>(v)); }
    LegacyArchiveWriter& Int64(int64_t v) { return Value(static_cast<uint64_t>(v), 8, v); }
    LegacyArchiveWriter& Double(double v) {
        if (form_ == Form::kText) {
            Token(std::to_string(v));
            return *this;
        }
        uint64_t raw = 0;
        std::memcpy(&raw, &v, sizeof raw);
        return Fixed(raw, 8);
    }
    LegacyArchiveWriter& String(const std::string& s) {
        Size(s.size());
        if (form_ == Form::kText) bytes_.push_back(' ');
        bytes_ += s;
        return *this;
    }
    // UTF-16 units (or whole code points with 4-byte wide characters).
    LegacyArchiveWriter& Wide(const std::u16string& s) {
        Size(s.size());
        if (form_ == Form::kText) bytes_.push_back(' ');
        for (char16_t unit : s) RawFixed(unit, widths_.wideChar);
        return *this;
    }
    // A collection's element count and its items' class version.
    LegacyArchiveWriter& Collection(uint64_t count, uint32_t itemVersion = 0) {
        if (form_ == Form::kText || library_ > 5)
            Size(count);
        else
            Fixed(count, 4);
        if (library_ > 3) Value(itemVersion, library_ == 6 ? 2 : 4, itemVersion);
        return *this;
    }
    // An object in place: its class information the first time, and an object id each
    // time when the class is tracked (some library versions track every variant).
    LegacyArchiveWriter& Object(const std::string& cls, uint32_t version = 0, bool tracked = false) {
        if (classes_.emplace(cls, static_cast<int>(classes_.size())).second) {
            ClassInfo(tracked, version);
            if (tracked) trackedObjects_.insert(cls);
        }
        if (trackedObjects_.count(cls)) ObjectId(objects_++);
        return *this;
    }
    // A pointer to a new object of `cls` (tracked, as objects behind pointers are).
    LegacyArchiveWriter& Pointer(const std::string& cls, uint32_t version) {
        const auto [it, added] = classes_.emplace(cls, static_cast<int>(classes_.size()));
        ClassId(it->second);
        if (added) ClassInfo(true, version);
        return ObjectId(objects_++);
    }
    // A pointer to the object with this id, read before.
    LegacyArchiveWriter& PointerTo(const std::string& cls, uint32_t objectId) {
        ClassId(classes_.at(cls));
        return ObjectId(objectId);
    }
    LegacyArchiveWriter& NullPointer() { return ClassId(-1); }
    LegacyArchiveWriter& ClassId(int id) { return Value(static_cast<uint16_t>(id), 2, id); }
    LegacyArchiveWriter& Raw(const std::string& raw) {
        bytes_ += raw;
        return *this;
    }

    const std::string& Bytes() const { return bytes_; }

private:
    LegacyArchiveWriter& ClassInfo(bool tracked, uint32_t version) {
        Value(tracked ? 1 : 0, 1, tracked ? 1 : 0);
        size_t width = 4;
        if (library_ == 7 || (library_ >= 3 && library_ <= 5)) width = 1;
        if (library_ == 6) width = 2;
        return Value(version, width, version);
    }
    LegacyArchiveWriter& ObjectId(uint32_t id) { return Value(id, library_ == 7 ? 2 : 4, id); }
    LegacyArchiveWriter& Size(uint64_t n) { return Value(n, widths_.sizeType, static_cast<int64_t>(n)); }
    LegacyArchiveWriter& Number(int64_t v) {
        Token(std::to_string(v));
        return *this;
    }
    void Token(const std::string& text) {
        if (!bytes_.empty()) bytes_.push_back(' ');
        bytes_ += text;
    }
    LegacyArchiveWriter& Value(uint64_t raw, size_t width, int64_t number) {
        if (form_ == Form::kText) return Number(number);
        return Fixed(raw, width);
    }
    LegacyArchiveWriter& Fixed(uint64_t raw, size_t width) {
        RawFixed(raw, width);
        return *this;
    }
    void RawFixed(uint64_t raw, size_t width) {
        for (size_t i = 0; i < width; ++i) bytes_.push_back(static_cast<char>((raw >> (8 * i)) & 0xFF));
    }

    Form form_;
    uint32_t library_;
    LegacyArchiveWidths widths_;
    std::string bytes_;
    std::map<std::string, int> classes_;
    std::set<std::string> trackedObjects_;
    uint32_t objects_ = 0;
};

}  // namespace testsupport
