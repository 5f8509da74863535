#pragma once
// "Quand faire le plein ?": the advice's JSON answer, its French sentence
// and its card on the pages.
#include <map>
#include <memory>
#include <string>

#include "common/shared_bytes.hpp"
#include "domain/advice.hpp"
#include "http/message.hpp"
#include "web/templates.hpp"

namespace vorlane {

struct AdviceAnswer {
    std::string region;  // empty: the province
    std::string stamp;   // the latest aggregate's generated_at; empty when none
    Advice advice;
    std::shared_ptr<const SharedBytes> json;  // the answer with its line feed; null if it could not be written
};
// Every region's answer, the province's under the empty name.
using AdviceAnswers = std::map<std::string, AdviceAnswer>;

AdviceAnswer makeAdviceAnswer(std::string region, std::string stamp, const Advice& advice);

// The sentence of the answer's "text".
std::string adviceSentence(const Advice& advice);

// GET /api/advice?region= (empty: the province).
Response handleAdvice(const Request& req, const Result<std::shared_ptr<const AdviceAnswers>>& answers);

// The card's record for a region ("Advice" in a page record), or false
// when the region has no answer.
TemplateData adviceCard(const AdviceAnswers* answers, const std::string& region);

}  // namespace vorlane
