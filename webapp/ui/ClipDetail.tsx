import { useEffect, useMemo, useState } from "react";
import type { ClipRecord } from "../db";
import { normalizeLineBreaks } from "./normalizeLineBreaks";
import { safeHref } from "./safeHref";
import { lineBlocks, TEXT_PIECE_LENGTH, textPieces } from "./textPieces";
import { visibleAddress } from "./visibleAddress";

interface ClipDetailProps {
  clip: ClipRecord;
  onOpenEdit: () => void;
}

// The text as one block; a long one drawn piece by piece, each piece after the page has had a
// moment for whatever else waits (a click, a clip arriving). The pieces are gathered in blocks of
// whole lines, each drawn as an element of its own, so that a piece drawn lays out again only the
// block it continues, not all the text before it. A text of one block, however long its line, is
// the text box's own content.
function ClipText({ text }: { text: string }) {
  const pieces = useMemo(() => textPieces(normalizeLineBreaks(text), TEXT_PIECE_LENGTH), [text]);
  const oneBlock = useMemo(() => lineBlocks(pieces).length === 1, [pieces]);
  const [progress, setProgress] = useState({ pieces, drawn: 1 });
  const drawn = progress.pieces === pieces ? progress.drawn : 1;
  useEffect(() => {
    if (drawn >= pieces.length) return;
    const timer = setTimeout(() => setProgress({ pieces, drawn: drawn + 1 }), 0);
    return () => clearTimeout(timer);
  }, [pieces, drawn]);

  const shown = pieces.slice(0, drawn);
  return (
    <div className="clip-detail-text" data-testid="clip-detail-text">
      {oneBlock ? shown : lineBlocks(shown).map((block, index) => <div key={index}>{block}</div>)}
    </div>
  );
}

export default function ClipDetail({ clip, onOpenEdit }: ClipDetailProps) {
  return (
    <div className="clip-detail" data-testid="clip-detail">
      <div className="clip-detail-head">
        <div>
          <div className="caption">Detail View</div>
          <div className="clip-detail-time" data-testid="clip-detail-time">⏰ 登録時間：{clip.time}</div>
        </div>
        <button type="button" className="clip-edit-button" onClick={() => onOpenEdit()}>
          ✏️ 編集
        </button>
      </div>

      {clip.categories.length > 0 ? (
        <div className="clip-categories">
          <span className="clip-categories-label">📚 分類：</span>
          {clip.categories.map((name, index) => (
            <span key={index} className="tag clip-category-chip" data-testid="clip-detail-category">
              {name}
            </span>
          ))}
        </div>
      ) : null}

      <ClipText text={clip.text} />

      {clip.remark ? (
        <div className="clip-remark">
          <span className="clip-remark-heading">📝 備考</span>
          <p className="clip-remark-text" data-testid="clip-detail-remark">{clip.remark}</p>
        </div>
      ) : null}

      {clip.url ? (
        <div className="clip-source">
          <span className="clip-source-heading">🔗 出典URL</span>
          <a
            href={safeHref(clip.url)}
            target="_blank"
            rel="noreferrer"
            className="clip-source-link"
          >
            {visibleAddress(clip.url)}
          </a>
        </div>
      ) : null}
    </div>
  );
}
