#include <new>

#include "qvbase/qvfile.h"

IQVFile* CQVFileFactory::CreateQVFile(QV_FILE_TYPE type) {
    switch (type) {
        case QV_FILE_SIMPLE:
            return new (std::nothrow) CQVFileSimple;
        case QV_FILE_BUFFER:
            return new (std::nothrow) CQVBufferFile;
    }
    return nullptr;  // a type this library does not know
}
