// The typed records of the "vintrel-view/1" document: the document and every record it holds.
#pragma once

#include "view/model/common.hpp"
#include "view/model/document.hpp"
#include "view/model/evidence.hpp"
#include "view/model/files.hpp"
#include "view/model/review.hpp"
#include "view/model/run.hpp"
