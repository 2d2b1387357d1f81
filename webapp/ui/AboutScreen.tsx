import { useEffect, useMemo, useState, type CSSProperties } from "react";
import { countCategories, openDatabase } from "../db";
import { backButton, infoBox, panelCard, primaryButton } from "../styles/looks";

const APP_TITLE = "Snipfold";
// The page's own version text, independent of the host's configuration.
const APP_VERSION = "1.0.0";
export const APP_INFO = { title: APP_TITLE, version: APP_VERSION } as const;

interface AboutScreenProps {
  onBack: () => void;
  currentPort: number;
}

const view: CSSProperties = { display: "flex", flex: 1, overflowY: "auto", minHeight: 0 };
const headRow: CSSProperties = { display: "flex", justifyContent: "space-between", gap: "10px" };
const heading: CSSProperties = { margin: 0, color: "var(--text-main)" };
const appName: CSSProperties = { color: "var(--text-main)", fontWeight: 700 };
const diagnosticsHeading: CSSProperties = { color: "var(--text-main)", fontWeight: 700, marginBottom: "8px" };
const diagnosticsText: CSSProperties = {
  margin: 0,
  fontFamily: "Consolas, 'Courier New', monospace",
  fontSize: "12px",
  whiteSpace: "pre-wrap",
  wordBreak: "break-word",
};
const copyRow: CSSProperties = { display: "flex", justifyContent: "flex-end" };

export default function AboutScreen({ onBack, currentPort }: AboutScreenProps) {
  const [categoryCount, setCategoryCount] = useState(0);

  useEffect(() => {
    const load = async () => {
      try {
        setCategoryCount(await countCategories(await openDatabase()));
      } catch {
        setCategoryCount(0);
      }
    };
    void load();
  }, []);

  const diagnostics = useMemo(
    () =>
      [
        `アプリ名: ${APP_INFO.title}`,
        `バージョン: ${APP_INFO.version}`,
        `現在のポート: ${currentPort}`,
        `カスタムカテゴリ: ${categoryCount}`,
        `UA: ${navigator.userAgent}`,
        `Language: ${navigator.language}`,
      ].join("\n"),
    [categoryCount, currentPort],
  );

  async function copyDiagnostics() {
    try {
      await navigator.clipboard.writeText(diagnostics);
      window.alert("診断情報をコピーしました。");
    } catch {
      window.alert("コピーに失敗しました。");
    }
  }

  return (
    <div style={view}>
      <div style={panelCard(16)}>
        <div style={headRow}>
          <h2 style={heading}>{APP_INFO.title}について</h2>
          <button type="button" style={backButton({ bold: false })} onClick={() => onBack()}>
            ← メニューへ戻る
          </button>
        </div>
        <div style={infoBox}>
          <div style={appName}>Snipfold</div>
          <div>Quick capture for web clips.</div>
          <div>Version: {APP_INFO.version}</div>
          <div>Current Port: {currentPort}</div>
        </div>
        <div style={infoBox}>
          <div style={diagnosticsHeading}>診断情報</div>
          <pre style={diagnosticsText}>{diagnostics}</pre>
        </div>
        <div style={copyRow}>
          <button type="button" style={primaryButton({ shadow: false })} onClick={() => void copyDiagnostics()}>
            診断情報をコピー
          </button>
        </div>
      </div>
    </div>
  );
}
