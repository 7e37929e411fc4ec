// The article reader's markup cleaner: server markup in, new elements of a few plain kinds out.
// It works on the document it is given and holds no state.
import { webAddress } from "./format.js";

const XHTML = "http://www.w3.org/1999/xhtml";
const ELEMENT_NODE = 1;
const TEXT_NODE = 3;
const CDATA_SECTION_NODE = 4;

const ARTICLE_KEPT_TAGS = new Set([
  "p",
  "br",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "blockquote",
  "pre",
  "code",
  "strong",
  "b",
  "em",
  "i",
  "u",
  "ul",
  "ol",
  "li",
  "hr",
  "a",
]);

const ARTICLE_DROPPED_TAGS = new Set([
  "script",
  "style",
  "template",
  "iframe",
  "frame",
  "frameset",
  "object",
  "embed",
  "applet",
  "param",
  "img",
  "picture",
  "source",
  "track",
  "audio",
  "video",
  "canvas",
  "svg",
  "math",
  "portal",
  "form",
  "input",
  "button",
  "select",
  "option",
  "optgroup",
  "datalist",
  "textarea",
  "output",
  "meter",
  "progress",
  "link",
  "meta",
  "base",
]);

// Server markup is read in a document of its own that runs and loads nothing; the page gets new
// elements of the kept kinds and the text, never the parsed nodes or their attributes.
export function sanitizeArticleHtml(html, doc) {
  const parsed = new doc.defaultView.DOMParser().parseFromString(`<!DOCTYPE html><body>${html}`, "text/html");
  const fragment = doc.createDocumentFragment();
  copyArticleNodes(parsed.body, fragment, doc);
  return fragment;
}

function copyArticleNodes(from, to, doc) {
  for (const node of from.childNodes) {
    if (node.nodeType === TEXT_NODE || node.nodeType === CDATA_SECTION_NODE) {
      to.appendChild(doc.createTextNode(node.data));
      continue;
    }
    if (node.nodeType !== ELEMENT_NODE) continue;
    // Foreign elements (inside svg or math) keep their case; those are dropped whole anyway.
    const tag = node.localName.toLowerCase();
    if (ARTICLE_DROPPED_TAGS.has(tag)) continue;
    if (!ARTICLE_KEPT_TAGS.has(tag) || node.namespaceURI !== XHTML) {
      copyArticleNodes(node, to, doc);
      continue;
    }
    if (tag === "a") {
      const address = webAddress(node.getAttribute("href"));
      if (address === null) {
        copyArticleNodes(node, to, doc);
        continue;
      }
      const link = doc.createElement("a");
      link.setAttribute("href", address);
      link.setAttribute("target", "_blank");
      link.setAttribute("rel", "noopener noreferrer");
      copyArticleNodes(node, link, doc);
      to.appendChild(link);
      continue;
    }
    const copy = doc.createElement(tag);
    copyArticleNodes(node, copy, doc);
    to.appendChild(copy);
  }
}
