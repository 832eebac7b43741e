#pragma once

#include "library/settings.h"

#include <QList>
#include <QMap>
#include <QString>

namespace library {

// Settings kept in memory, for tests. Names match ignoring case like the file's, a read is cut
// to 749 characters like the file's, and every write is recorded.
class MemorySettings : public Settings {
  public:
    struct Write {
        QString section;
        QString key;
        QString value;
        bool operator==(const Write&) const = default;
    };

    // The stored value, cut to 749 characters; "" when there is none.
    QString read(const QString& section, const QString& key) override {
        ++reads;
        return values_.value(id(section, key)).left(749);
    }

    // Stores the value and records the write.
    void write(const QString& section, const QString& key, const QString& value) override {
        writes.append({section, key, value});
        values_.insert(id(section, key), value);
    }

    // Stores a value without recording it, as a file written by an earlier run would hold it.
    void preset(const QString& section, const QString& key, const QString& value) {
        values_.insert(id(section, key), value);
    }

    // Whether the key holds a value, an empty one included.
    bool contains(const QString& section, const QString& key) const {
        return values_.contains(id(section, key));
    }

    // The section's keys as stored (lower case), in their order.
    QStringList keys(const QString& section) override {
        QStringList found;
        const QString prefix = section.toLower() + u'\n';
        for (auto it = values_.cbegin(); it != values_.cend(); ++it)
            if (it.key().startsWith(prefix))
                found.append(it.key().mid(prefix.size()));
        return found;
    }

    QList<Write> writes;
    int reads = 0;

  private:
    static QString id(const QString& section, const QString& key) {
        return section.toLower() + u'\n' + key.toLower();
    }

    QMap<QString, QString> values_;
};

} // namespace library
