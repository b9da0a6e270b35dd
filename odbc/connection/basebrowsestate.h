// BaseBrowseState: SQLBrowseConnect on one connection: the driver's attribute
// table and the password it asks, and the browse under way (the attributes
// gathered so far and the level reached). Embedded in BaseConnection; the
// browse call of odbc/connection/baseconnect.cpp drives it.
#pragma once
#include <cstdint>
#include <memory>

#include "odbc/options/kavalueparser.h"

struct BaseDriverAttr;

class BaseBrowseState {
public:
    // ---- What the driver offers ------------------------------------------
    // The driver's attribute table, set when its connection is made.
    void offerAttrs(const BaseDriverAttr* table, uint32_t count) noexcept
    {
        attrs_ = table;
        attrCount_ = count;
    }
    const BaseDriverAttr* attrs() const noexcept { return attrs_; }
    uint32_t attrCount() const noexcept { return attrCount_; }
    // The browse password: asked at all, required, and the level that asks
    // for it.
    void askPassword(bool asked, bool required, uint32_t level) noexcept
    {
        passwordAsked_ = asked;
        passwordRequired_ = required;
        passwordLevel_ = level;
    }
    bool passwordAskedAt(uint32_t level) const noexcept { return passwordAsked_ && passwordLevel_ == level; }
    bool passwordRequired() const noexcept { return passwordRequired_; }

    // ---- The browse under way --------------------------------------------
    // The accumulated attributes, null when no browse is under way.
    KaValueParserW* parser() const noexcept { return parser_.get(); }
    // No call of the browse has ended yet.
    bool fresh() const noexcept { return fresh_; }
    uint16_t level() const noexcept { return level_; }
    // A browse starts over at level 0 with these attributes (owned, or
    // null).
    void restart(std::unique_ptr<KaValueParserW> parser) noexcept
    {
        parser_ = std::move(parser);
        level_ = 0;
    }
    // A level is being opened.
    void enterLevel() noexcept { ++level_; }
    // Its open failed: the browse is back at the level and the attributes
    // (owned snapshot) it held before the call.
    void leaveLevel(std::unique_ptr<KaValueParserW> snapshot) noexcept
    {
        --level_;
        parser_ = std::move(snapshot);
    }
    // A call of the browse ended wanting more.
    void continued() noexcept { fresh_ = false; }
    // The browse connected: its attributes go, the next call starts afresh.
    void finish() noexcept
    {
        parser_.reset();
        fresh_ = true;
    }
    // The connection closed: no browse is under way.
    void clear() noexcept
    {
        finish();
        level_ = 0;
    }
    // Takes the browse under way from another holder (its attributes move,
    // its level and freshness are copied): a close between two servers
    // keeps the browse aside and gives it back.
    void takeProgressFrom(BaseBrowseState& from) noexcept
    {
        parser_ = std::move(from.parser_);
        level_ = from.level_;
        fresh_ = from.fresh_;
    }

private:
    const BaseDriverAttr* attrs_ = nullptr;
    uint32_t attrCount_ = 0;
    bool passwordAsked_ = false;
    bool passwordRequired_ = false;
    uint32_t passwordLevel_ = 0;
    std::unique_ptr<KaValueParserW> parser_;
    uint16_t level_ = 0;
    bool fresh_ = true;
};
