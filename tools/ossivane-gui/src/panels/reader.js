// The article reader: opened on an article, it shows the article's text as the native side
// fetched it, cleaned of everything but plain markup.
import { invoke } from "../base/bridge.js";
import { errorText, isNonEmpty, webAddress } from "../pure/format.js";
import { newsSymbols, newsTimeText } from "../pure/alert_view.js";
import {
  newsModal,
  newsModalContent,
  newsModalHeadline,
  newsModalSource,
  newsModalSymbols,
  newsModalTime,
  newsModalUrl,
} from "../base/page_elements.js";
import { sanitizeArticleHtml } from "../pure/sanitize.js";
import { setSourceBadge } from "../renderers/side_views.js";

// Kept by the article reader: only the answer to the newest opening is shown.
let newsModalRequest = 0;

export async function openNewsModal(article) {
  const request = ++newsModalRequest;
  newsModalHeadline.textContent = isNonEmpty(article.headline) ? String(article.headline) : "News Article";
  setSourceBadge(newsModalSource, article.source);
  newsModalSymbols.textContent = newsSymbols(article).join(", ");
  newsModalTime.textContent = newsTimeText(article);
  newsModalContent.textContent = "Loading...";
  const original = webAddress(article.url);
  newsModalUrl.setAttribute("href", original ?? "#");
  newsModalUrl.style.display = original ? "inline-block" : "none";
  newsModal.classList.remove("hidden");

  let answer;
  try {
    answer = await invoke("fetch_article_content", { articleId: article.article_id });
  } catch (error) {
    console.error("Failed to fetch article content:", error);
    if (request !== newsModalRequest) return;
    if (isNonEmpty(article.summary)) showArticleText(article.summary);
    else newsModalContent.textContent = `Failed to load content: ${errorText(error)}`;
    return;
  }
  // The reader was closed or opened for another article meanwhile.
  if (request !== newsModalRequest) return;
  if (answer && isNonEmpty(answer.content)) showArticleText(answer.content);
  else if (answer && isNonEmpty(answer.summary)) showArticleText(answer.summary);
  else newsModalContent.textContent = "No content available.";
}

export function closeNewsModal() {
  newsModalRequest++;
  newsModal.classList.add("hidden");
}

function showArticleText(html) {
  newsModalContent.replaceChildren(sanitizeArticleHtml(String(html), document));
}

export function isReaderOpen() {
  return !newsModal.classList.contains("hidden");
}
