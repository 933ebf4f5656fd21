// Named start-up parameters of one service: the start-up code fills them after
// registering the service, the service reads them (with defaults) when it is created.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct InterfaceInfo;

class IKoInterfaceInitParam {
public:
    virtual ~IKoInterfaceInitParam() = default;
    virtual std::wstring GetString(const std::string& name, const std::wstring& def) const = 0;
    virtual std::shared_ptr<void> GetObject(const std::string& name) const = 0;
    virtual int32_t GetInt(const std::string& name, int32_t def) const = 0;
    virtual void SetString(const std::string& name, const std::wstring& value) = 0;
    virtual void SetObject(const std::string& name, std::shared_ptr<void> value) = 0;
    virtual void SetInt(const std::string& name, int32_t value) = 0;
};

// A bag stores values only while the registration record it was made for exists;
// a bag made for an unregistered name keeps nothing and answers every default.
class KoInterfaceInitParam : public IKoInterfaceInitParam {
public:
    explicit KoInterfaceInitParam(std::weak_ptr<InterfaceInfo> attachment);

    std::wstring GetString(const std::string& name, const std::wstring& def) const override;
    std::shared_ptr<void> GetObject(const std::string& name) const override;
    int32_t GetInt(const std::string& name, int32_t def) const override;
    void SetString(const std::string& name, const std::wstring& value) override;
    void SetObject(const std::string& name, std::shared_ptr<void> value) override;
    void SetInt(const std::string& name, int32_t value) override;

private:
    bool Attached() const { return !attachment_.expired(); }

    std::map<std::string, int32_t> ints_;
    std::map<std::string, std::shared_ptr<void>> objects_;
    std::map<std::string, std::wstring> strings_;
    std::weak_ptr<InterfaceInfo> attachment_;
};
